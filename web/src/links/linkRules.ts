// Where a link leads: inside the launcher (the wiki and the armory), to the desktop's browser, or
// nowhere. Every decision is made on the URL as the URL standard parses it, never on the raw text.
import type { InAppTarget } from '../app/controller/inAppTarget';
import { apiHost, armoryHost, wikiHost } from './linkSettings';

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:']);
const WEB_SCHEMES = new Set(['http:', 'https:']);

/** The link as an absolute URL: relative forms land on the API host over https. */
export function resolveLinkUrl(text: string): URL | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  try {
    return new URL(trimmed, `https://${apiHost}`);
  } catch {
    return null;
  }
}

/** Absolute URL text for the default browser, or null when the link must not leave the page. */
export function externalLinkUrl(text: string): string | null {
  const url = resolveLinkUrl(text);
  return url && EXTERNAL_SCHEMES.has(url.protocol) ? url.href : null;
}

/** The in-app browser's target for a link to the wiki or the armory, else null. */
export function inAppLinkTarget(text: string): InAppTarget | null {
  const url = resolveLinkUrl(text);
  if (!url || !WEB_SCHEMES.has(url.protocol)) return null;
  url.protocol = 'https:';
  const host = url.hostname;
  let target: Omit<InAppTarget, 'url'> | null = null;
  if (host === wikiHost) {
    if (url.pathname === '/') url.pathname = '/wiki/';
    target = { title: 'Wiki', host: wikiHost };
  } else if (host === armoryHost) {
    if (url.pathname === '/') url.pathname = '/armory/';
    target = { title: 'Armory', host: armoryHost };
  } else if (host === apiHost && url.pathname.startsWith('/wiki')) {
    target = { title: 'Wiki', host: wikiHost };
  } else if (host === apiHost && url.pathname.startsWith('/armory')) {
    target = { title: 'Armory', host: armoryHost };
  }
  return target && { url: url.href, ...target };
}
