// A stand-in for the longest translation: every English text of the built page
// made about half as long again, its words lengthened the way compound words
// of German or Dutch are, its {{placeholders}} kept. Applied to the bundle as it
// is served, so the page under test is the real build.

const TABLE_START = '{common:{close:';

/** "Sign in to {{name}}" -> "Signsi into {{name}}". */
export function lengthenText(text: string): string {
  return text.replace(/\{\{[^}]*\}\}|\\.|[A-Za-z]+/g, (m) =>
    m.startsWith('{{') || m.startsWith('\\') ? m : m + m.slice(0, Math.ceil(m.length / 2)).toLowerCase(),
  );
}

/** End of the object literal that opens at `start` (strings and template texts skipped). */
function objectEnd(js: string, start: number): number {
  let depth = 0;
  for (let i = start; i < js.length; i++) {
    const c = js[i];
    if (c === '"' || c === "'" || c === '`') {
      for (i++; i < js.length && js[i] !== c; i++) if (js[i] === '\\') i++;
    } else if (c === '{') depth++;
    else if (c === '}' && --depth === 0) return i + 1;
  }
  throw new Error('English table not closed');
}

/** The bundle with every text of its English table lengthened. */
export function lengthenBundle(js: string): string {
  const start = js.indexOf(TABLE_START);
  if (start < 0) throw new Error('English table not found in the bundle');
  const end = objectEnd(js, start);
  const table = js.slice(start, end).replace(/(["'`])((?:\\.|(?!\1)[^\\])*)\1/g, (_m, q: string, body: string) => q + lengthenText(body) + q);
  return js.slice(0, start) + table + js.slice(end);
}
