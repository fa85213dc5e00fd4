// Puts a long article into the reader a screenful first: the first part goes in at once, so the
// reader shows within one frame, and the rest follows in later tasks, between which the page can
// draw and answer input.

/** Text in the first step: more than a screen of the reader holds. */
const FIRST_STEP_CHARS = 8_000;
/** Text in each later step. */
const LATER_STEP_CHARS = 48_000;

function nextTask(fn: () => void): () => void {
  const channel = new MessageChannel();
  channel.port1.onmessage = fn;
  channel.port2.postMessage(null);
  return () => channel.port1.close();
}

/**
 * Replaces the element's content with copies of the nodes of `source` (which stays as it is);
 * gives the function that stops the later steps.
 */
export function fillInSteps(element: Element, source: DocumentFragment): () => void {
  element.replaceChildren();
  let cancel = () => {};
  let next = source.firstChild;
  const step = (limit: number) => {
    let chars = 0;
    const batch = document.createDocumentFragment();
    while (next && (chars < limit || !batch.firstChild)) {
      chars += next.textContent?.length ?? 0;
      batch.append(next.cloneNode(true));
      next = next.nextSibling;
    }
    element.append(batch);
    if (next) cancel = nextTask(() => step(LATER_STEP_CHARS));
  };
  step(FIRST_STEP_CHARS);
  return () => cancel();
}
