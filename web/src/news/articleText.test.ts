import { describe, expect, it } from 'vitest';
import { articleSummaryText } from './articleText';

describe('articleSummaryText', () => {
  it.each([
    ['<p>First paragraph.</p><p>Second one.</p>', 'First paragraph. Second one.'],
    ['<h1>Patch</h1>\n\n<ul><li>one</li>\t<li>two</li></ul>', 'Patch one two'],
    ['Use &amp;lt; for a less-than sign', 'Use &lt; for a less-than sign'],
    ['&LT;b&Gt; &QUOT;hi&quot; &NBSP;x&nbsp;&nbsp;y', '<b> "hi" x y'],
    ['&amp;amp; &copy; &#60; &lt', '&amp; &copy; &#60; &lt'],
    ['a < b and <c', 'a < b and <c'],
    ['a<b>c</b', 'a c</b'],
    ['x <!-- note --> y', 'x y'],
    ['  \u00a0 ', ''],
  ])('%j -> %j', (html, text) => {
    expect(articleSummaryText(html)).toBe(text);
  });
});
