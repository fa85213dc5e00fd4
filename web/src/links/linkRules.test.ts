import { describe, expect, it } from 'vitest';
import { externalLinkUrl, inAppLinkTarget } from './linkRules';
import { apiHost, armoryHost, wikiHost } from './linkSettings';

const wiki = (url: string) => ({ url, title: 'Wiki', host: wikiHost });
const armory = (url: string) => ({ url, title: 'Armory', host: armoryHost });

describe('link rules', () => {
  // link text -> in-app target, external URL
  it.each([
    [`  https://${wikiHost}/wiki/Forge  `, wiki(`https://${wikiHost}/wiki/Forge`), `https://${wikiHost}/wiki/Forge`],
    [`http://${wikiHost}`, wiki(`https://${wikiHost}/wiki/`), `http://${wikiHost}/`],
    [`HTTP://${wikiHost.toUpperCase()}:8443/?q=1#top`, wiki(`https://${wikiHost}:8443/wiki/?q=1#top`), `http://${wikiHost}:8443/?q=1#top`],
    [`https://${armoryHost}/`, armory(`https://${armoryHost}/armory/`), `https://${armoryHost}/`],
    [`https://${armoryHost}/armory/items/7`, armory(`https://${armoryHost}/armory/items/7`), `https://${armoryHost}/armory/items/7`],
    [`https://${armoryHost}/guild`, armory(`https://${armoryHost}/guild`), `https://${armoryHost}/guild`],
    ['/wiki/Crystal_Caves', wiki(`https://${apiHost}/wiki/Crystal_Caves`), `https://${apiHost}/wiki/Crystal_Caves`],
    ['/wikis', wiki(`https://${apiHost}/wikis`), `https://${apiHost}/wikis`],
    [`http://${apiHost}/armoryx?a=b`, armory(`https://${apiHost}/armoryx?a=b`), `http://${apiHost}/armoryx?a=b`],
    [`//${wikiHost}/wiki/x`, wiki(`https://${wikiHost}/wiki/x`), `https://${wikiHost}/wiki/x`],
    ['/news/patch-1.4', null, `https://${apiHost}/news/patch-1.4`],
    ['#section-2', null, `https://${apiHost}/#section-2`],
    ['?page=2', null, `https://${apiHost}/?page=2`],
    [`https://sub.${wikiHost}/wiki/`, null, `https://sub.${wikiHost}/wiki/`],
    ['https://example.org/a b', null, 'https://example.org/a%20b'],
    ['mailto:support@example.org', null, 'mailto:support@example.org'],
    ['MailTo:support@example.org', null, 'mailto:support@example.org'],
    ['ftp://example.org/file', null, null],
    ['tel:+15550100', null, null],
    ['javascript:alert(1)', null, null],
    [' jav\tascript:alert(1)', null, null],
    ['data:text/html,<b>x</b>', null, null],
    ['file:///etc/passwd', null, null],
    ['https://exa mple.org/', null, null],
    ['http://[::1', null, null],
    ['   ', null, null],
    ['', null, null],
  ])('%j', (text, target, external) => {
    expect(inAppLinkTarget(text)).toEqual(target);
    expect(externalLinkUrl(text)).toBe(external);
  });
});
