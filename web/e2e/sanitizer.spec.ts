// Article bodies in the real reader: the allow-list, and a corpus of known ways to run script,
// leave the page or smuggle markup past a sanitiser. Each case is its own article.
import { afterEach, describe, expect, it } from 'vitest';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';
import { API, article } from './harness/news';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

// Records a run in the top page; a handler that ran anywhere leaves a mark.
const X = "(top.__xss=top.__xss||[]).push(1)";

/** Markup in, the reader's body out. */
const ALLOW_LIST: [string, string][] = [
  ['<div class="x"><p id="a" style="color:red" data-x="1" aria-label="l">Hi <span>there</span> <u>you</u></p></div>', '<p>Hi there you</p>'],
  [
    '<h1>A</h1><h2>B</h2><h3>C</h3><h4>D</h4><h5>E</h5><h6>F</h6><p>a<br>b</p><hr><blockquote><p>q</p></blockquote>',
    '<h1>A</h1><h2>B</h2><h3>C</h3><h4>D</h4><h5>E</h5><h6>F</h6><p>a<br>b</p><hr><blockquote><p>q</p></blockquote>',
  ],
  [
    '<ul><li><strong>s</strong> <b>b</b></li></ul><ol><li><em>e</em> <i>i</i></li></ol><pre><code>x &lt; y</code></pre>',
    '<ul><li><strong>s</strong> <b>b</b></li></ul><ol><li><em>e</em> <i>i</i></li></ol><pre><code>x &lt; y</code></pre>',
  ],
  [
    '<table border="1"><thead><tr><th colspan="2" scope="col">h</th></tr></thead><tbody><tr><td rowspan="2" align="left" onclick="x()">c</td></tr></tbody></table>',
    '<table><thead><tr><th colspan="2">h</th></tr></thead><tbody><tr><td rowspan="2">c</td></tr></tbody></table>',
  ],
  [
    '<a href="https://example.org/x" title="t" target="_blank" rel="opener" ping="https://track.example/">l</a>',
    '<a href="https://example.org/x" title="t">l</a>',
  ],
  ['<a href="/news/1">r</a> <a href="#faq">f</a> <a href="mailto:help@example.org">m</a>', '<a href="/news/1">r</a> <a href="#faq">f</a> <a href="mailto:help@example.org">m</a>'],
  [
    `<img src="${API}/a.png" alt="a" title="t" width="5" srcset="${API}/b.png 2x" usemap="#m" ismap>`,
    `<img src="${API}/a.png" alt="a" title="t" loading="lazy" decoding="async">`,
  ],
  ['<img src="data:image/png;base64,iVBORw0KGgo=" alt="d"><img src="ftp://example.org/a.png" alt="f">', '<img alt="d" loading="lazy" decoding="async"><img alt="f" loading="lazy" decoding="async">'],
  ['<a href="ftp://example.org/">ftp</a><a href="tel:+15550100">tel</a><a href="http://[::1">bad</a><a href="http://x:99999/">port</a>', '<a>ftp</a><a>tel</a><a>bad</a><a>port</a>'],
  ['<!-- note --><p>x<!-- <img src=x onerror=alert(1)> --></p>', '<p>x</p>'],
  ['<dl><dt>Term</dt><dd>Meaning</dd></dl><section><article><p>deep</p></article></section>', 'TermMeaning<p>deep</p>'],
  [
    '<p>keep</p><script>DROPPED</script><style>DROPPED</style><iframe>DROPPED</iframe><object>DROPPED</object><embed>' +
      '<form><p>DROPPED</p></form><button>DROPPED</button><textarea>DROPPED</textarea><select><option>DROPPED</option></select>' +
      '<template><p>DROPPED</p></template><base href="https://evil.example/"><link rel="stylesheet" href="x.css"><meta http-equiv="refresh" content="0;url=https://evil.example/">',
    '<p>keep</p>',
  ],
];

const KEPT = ['p', 'br', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'b', 'em', 'i', 'a', 'ul', 'ol', 'li', 'img', 'blockquote', 'code', 'pre', 'hr', 'table', 'thead', 'tbody', 'tr', 'th', 'td'];

/** Ways in; none may leave a handler, a script, a dangerous URL or the word DROPPED behind. */
const CORPUS: string[] = [
  // event handlers (and everything else that is not allowed) on every kept element
  ...KEPT.map((tag) => `<${tag} onclick="${X}" onmouseover="${X}" onfocus="${X}" autofocus tabindex="1" style="x" class="c" id="i" name="n" formaction="javascript:${X}">t</${tag}>`),
  `<img src=x onerror="${X}">`,
  `<img src="https://example.org/a.png" onload="${X}" onerror=${X}>`,
  // script links in every spelling
  ...[
    `javascript:${X}`, `JaVaScRiPt:${X}`, `  javascript:${X}`, `&#106;avascript:${X}`, `&#x6A;avascript:${X}`,
    `java&#x09;script:${X}`, `java&Tab;script:${X}`, `jav&#x0A;ascript:${X}`, `jav&#13;ascript:${X}`, `&#x20;javascript:${X}`,
    `\x01javascript:${X}`, `javascript&colon;${X}`, `&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#0000058${X}`,
    `data:text/html,<script>${X}</script>`, 'DATA:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==',
    'vbscript:msgbox(1)', 'VBScript:msgbox(1)', 'file:///etc/passwd', 'brimvale://app/index.html',
  ].flatMap((u) => [`<a href="${u}">a</a>`, `<img src="${u}" alt="i">`]),
  `<img src="https://example.org/a.png" srcset="javascript:${X} 1x, data:image/svg+xml,<svg onload=${X}> 2x">`,
  `<base href="javascript:/"><a href="/x">x</a>`,
  // SVG and MathML
  `<svg><script>${X}</script></svg>`,
  `<svg onload="${X}"><circle r="5"/></svg>`,
  `<svg><a xlink:href="javascript:${X}" href="javascript:${X}"><text>x</text></a></svg>`,
  `<svg><animate attributeName="href" to="javascript:${X}"/><set attributeName="onmouseover" to="${X}"/></svg>`,
  `<svg><foreignObject><img src=x onerror="${X}"></foreignObject></svg>`,
  `<svg><style><img src=x onerror="${X}"></style></svg>`,
  `<svg><use href="data:image/svg+xml,<svg id='x' xmlns='http://www.w3.org/2000/svg'><image href='x' onerror='${X}'/></svg>#x"/></svg>`,
  `<math><mtext><table><mglyph><style><img src=x onerror="${X}">`,
  `<math><mi><a href="javascript:${X}">m</a></mi></math>`,
  `<math href="javascript:${X}"><mtext>m</mtext></math>`,
  // forms, nested and clobbering
  `<form action="javascript:${X}"><input onfocus="${X}" autofocus><button formaction="javascript:${X}">DROPPED</button></form>`,
  `<form id="a"><form><input name="attributes">DROPPED</form></form><p>after</p>`,
  `<form><math><mtext></form><form><mglyph><style></math><img src=x onerror="${X}">`,
  `<img name="body"><a id="__BRIMVALE_IPC__" href="https://example.org/">c</a><img id="getElementById">`,
  // elements that carry raw text or run things
  `<noscript><p title="</noscript><img src=x onerror=${X}>"></p></noscript>`,
  `<textarea><img src=x onerror="${X}"></textarea>`,
  `<title><img src=x onerror="${X}"></title><p>t</p>`,
  `<xmp><img src=x onerror="${X}"></xmp>`,
  `<iframe srcdoc="<script>${X}</script>">DROPPED</iframe>`,
  `<object data="javascript:${X}">DROPPED</object><embed src="javascript:${X}">`,
  `<template><img src=x onerror="${X}">DROPPED</template>`,
  `<details open ontoggle="${X}"><summary>s</summary>d</details>`,
  `<video><source onerror="${X}"></video><audio src=x onerror="${X}"></audio>`,
  `<marquee onstart="${X}">m</marquee><isindex action="javascript:${X}"><keygen autofocus onfocus="${X}">`,
  `<div style="background:url(javascript:${X})">s</div><p style="x:expression(${X})">e</p>`,
  `<a href="https://example.org/"><img src=x onerror="${X}"></a>`,
  `<x onclick="${X}" is="a">unknown</x><custom-el onclick="${X}">ce</custom-el>`,
  `<p>&lt;script&gt;${X}&lt;/script&gt;</p>`,
  `<a href="java\u0000script:${X}">nul</a>`,
  `<table><tr><td background="javascript:${X}">t</td></tr></table>`,
  `<svg></p><style><a id="</style><img src=1 onerror=${X}>">`,
  `<a href="https://example.org/" onclick="${X}"><svg><a href="javascript:${X}">x</a></svg></a>`,
];

interface Reading {
  html: string;
  problems: string[];
}

/**
 * Opens every article in the reader in turn (inside the page, one case after the other), clicks
 * every link in its body, and reports what the body holds and what breaks the rules.
 */
async function readEach(bodies: string[]): Promise<Reading[]> {
  app = await openLauncher({ answers: { fetch_news: { ok: bodies.map((content_html, i) => article(i + 1, { content_html })) } } });
  await app.page.getByRole('button', { name: 'See more' }).click();
  await app.page.locator('.news-card').nth(bodies.length - 1).waitFor();
  return app.page.evaluate(async (kept) => {
    const nextTask = () => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    });
    const attrs: Record<string, string[]> = { a: ['href', 'title'], img: ['src', 'alt', 'title', 'loading', 'decoding'], th: ['colspan', 'rowspan'], td: ['colspan', 'rowspan'] };
    const readings = [];
    for (const card of document.querySelectorAll<HTMLElement>('.news-card')) {
      card.click();
      await nextTask();
      const body = document.querySelector('.news-modal__body')!;
      const problems: string[] = [];
      for (const el of body.querySelectorAll('*')) {
        if (!kept.includes(el.localName) || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') problems.push(`element ${el.localName}`);
        for (const { name, value } of el.attributes) {
          if (!(attrs[el.localName] ?? []).includes(name)) problems.push(`attribute ${name} on ${el.localName}`);
          if (name === 'href' || name === 'src') {
            const scheme = new URL(value, 'https://services.brimvale.invalid/').protocol;
            if (!(name === 'href' ? ['http:', 'https:', 'mailto:'] : ['http:', 'https:']).includes(scheme)) problems.push(`${name}=${value}`);
          }
        }
      }
      if (body.textContent!.includes('DROPPED')) problems.push('content of a dropped element');
      // What the page holds must read back the same when parsed again (no mutation on re-parse).
      const again = document.createElement('template');
      again.innerHTML = body.innerHTML;
      if (again.innerHTML !== body.innerHTML) problems.push('changes when parsed again');
      readings.push({ html: body.innerHTML, problems });
      // Following a link never runs anything nor leaves the page.
      for (const link of body.querySelectorAll('a')) link.click();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await nextTask();
      if (document.querySelector('.news-modal')) problems.push('the reader stayed open');
    }
    return readings;
  }, KEPT);
}

describe('article sanitiser', () => {
  it('keeps exactly the allowed elements and attributes', async () => {
    const readings = await readEach(ALLOW_LIST.map(([input]) => input));
    readings.forEach((reading, i) => {
      expect(reading.html, ALLOW_LIST[i][0]).toBe(ALLOW_LIST[i][1]);
      expect(reading.problems, ALLOW_LIST[i][0]).toEqual([]);
    });
  });

  it('leaves no script, handler or dangerous URL from the corpus, and runs nothing', async () => {
    const readings = await readEach(CORPUS);
    readings.forEach((reading, i) => expect(reading.problems, `${CORPUS[i]}\n-> ${reading.html}`).toEqual([]));
    await app.advance(1_000);
    expect(await app.page.evaluate(() => (window as any).__xss)).toBeUndefined();
    expect(app.page.url()).toMatch(/\/index\.html$/);
    const opened = (await app.calls('plugin:shell|open')).map((c) => new URL(c.args.path as string).protocol);
    expect(new Set(opened)).toEqual(new Set(['https:']));
  });

  it('opens a 200 KB article with 50 pictures whole, loading the pictures as they come into view', async () => {
    const section = (n: number) =>
      `<h2>Part ${n}</h2><p>${'Lorem ipsum dolor sit amet, <b>consectetur</b> adipiscing elit. '.repeat(64)}</p><img src="${API}/media/${n}.png" alt="figure ${n}">`;
    const body = Array.from({ length: 50 }, (_, n) => section(n)).join('');
    expect(body.length).toBeGreaterThan(200_000);
    app = await openLauncher({ answers: { fetch_news: { ok: [article(1, { content_html: body })] } } });
    const asked: string[] = [];
    await app.context.route(`${API}/media/**`, (route) => (asked.push(route.request().url()), route.fulfill({ status: 404 })));
    await app.page.locator('.news-card').click();
    // The first screenful shows at once, the rest follows without the clock moving.
    await app.page.waitForFunction(() => document.querySelectorAll('.news-modal__body img').length === 50);
    const images = app.page.locator('.news-modal__body img');
    await expect(images.evaluateAll((els) => els.every((el) => el.getAttribute('loading') === 'lazy'))).resolves.toBe(true);
    await expect(app.page.locator('.news-modal__body h2').count()).resolves.toBe(50);
    // The first screenful's pictures are asked for, not the others; the last only once it is in view.
    const last = `${API}/media/49.png`;
    await expect.poll(() => asked.length, { timeout: 30_000 }).toBeGreaterThan(0);
    expect(asked.length).toBeLessThan(10);
    expect(asked).not.toContain(last);
    await images.last().scrollIntoViewIfNeeded();
    await expect.poll(() => asked, { timeout: 30_000 }).toContain(last);
  });
});
