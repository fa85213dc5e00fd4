import { describe, expect, it } from 'vitest';
import { callsOf, installFakeBridge } from '../test/fakeBridge';
import { openExternal } from './shell';

describe('opening a link with the desktop', () => {
  it.each([
    ['https://example.org/a', true],
    ['http://example.org/', true],
    ['MAILTO:help@example.org', true],
    ['tel:+15550100', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['brimvale://app/index.html', false],
    ['/relative/path', false],
    ['-h', false],
  ])('%s goes to the shell: %s', async (path, passes) => {
    const fake = installFakeBridge({ 'plugin:shell|open': { ok: null } });
    const result = openExternal(path);
    if (passes) await expect(result).resolves.toBeNull();
    else await expect(result).rejects.toThrow('only http, https and mailto links can be opened');
    expect(callsOf(fake, 'plugin:shell|open').map((c) => c.args)).toEqual(passes ? [{ path }] : []);
  });
});
