// The article body's allow-list. News HTML comes from a web service and is shown inside the app's
// own page, next to the bridge: only plain article markup gets through, and no link or picture that
// could run code or leave the page.
import DOMPurify, { type Config, type UponSanitizeAttributeHookEvent } from 'dompurify';
import { apiHost } from '../links/linkSettings';

const KEPT_ELEMENTS = [
  'p', 'br', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'b', 'em', 'i', 'a', 'ul', 'ol', 'li', 'img',
  'blockquote', 'code', 'pre', 'hr', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
];

/** Removed together with everything inside them; any other element leaves its content behind. */
const DROPPED_WITH_CONTENT = [
  'script', 'style', 'iframe', 'frame', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select',
  'template', 'link', 'meta', 'base',
];

const KEPT_ATTRIBUTES: Record<string, readonly string[]> = {
  a: ['href', 'title'],
  img: ['src', 'alt', 'title'],
  th: ['colspan', 'rowspan'],
  td: ['colspan', 'rowspan'],
};

/** Schemes a kept URL may have after parsing; relative URLs resolve onto https. */
const URL_SCHEMES: Record<string, ReadonlySet<string>> = {
  href: new Set(['http:', 'https:', 'mailto:']),
  src: new Set(['http:', 'https:']),
};

const CONFIG: Config & { RETURN_DOM_FRAGMENT: true } = {
  ALLOWED_TAGS: KEPT_ELEMENTS,
  ALLOWED_ATTR: [...new Set(Object.values(KEPT_ATTRIBUTES).flat())],
  FORBID_CONTENTS: DROPPED_WITH_CONTENT,
  ALLOWED_NAMESPACES: ['http://www.w3.org/1999/xhtml'],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  KEEP_CONTENT: true,
  // A leading <style> or <title> would otherwise be parsed into the head and escape the rules above.
  FORCE_BODY: true,
  RETURN_DOM_FRAGMENT: true,
};

/**
 * Whether a URL attribute may stay: the value as the HTML parser decoded it is parsed the way the
 * browser will parse it, and only the resulting scheme counts.
 */
function urlAllowed(attribute: 'href' | 'src', value: string): boolean {
  try {
    return URL_SCHEMES[attribute].has(new URL(value, `https://${apiHost}/`).protocol);
  } catch {
    return false;
  }
}

// Decides every attribute; DOMPurify's own URL check still runs behind it on what is kept.
function keepAttribute(node: Element, event: UponSanitizeAttributeHookEvent) {
  const name = event.attrName;
  const kept = KEPT_ATTRIBUTES[node.nodeName.toLowerCase()]?.includes(name) ?? false;
  if (!kept || ((name === 'href' || name === 'src') && !urlAllowed(name, event.attrValue))) event.keepAttr = false;
}

function finishElement(node: Element) {
  // Pictures of a long article load as they scroll into view, never all at once.
  if (node.nodeName === 'IMG') {
    node.setAttribute('loading', 'lazy');
    node.setAttribute('decoding', 'async');
  }
}

const purifier = DOMPurify(window);
purifier.addHook('uponSanitizeAttribute', keepAttribute);
purifier.addHook('afterSanitizeAttributes', finishElement);

/** The article body, cleaned, as nodes of an inert document ready to be moved into the page. */
export function sanitizeArticle(html: string): DocumentFragment {
  return purifier.sanitize(html, CONFIG) ?? document.createDocumentFragment();
}

