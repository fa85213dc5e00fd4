// The shell's test page: a button that sends one command and shows its answer, and a record of
// every event message that reaches a subscription.
window.pageLoadedAt = Date.now();
window.received = [];
const ipc = window.__BRIMVALE_IPC__;
document.getElementById('ask').addEventListener('click', async () => {
  const out = document.getElementById('answer');
  try {
    out.textContent = 'answer:' + (await ipc.invoke('get_platform', {}));
  } catch (err) {
    out.textContent = 'error:' + err;
  }
});
window.subscribe = async (event) => {
  const handler = ipc.transformCallback((message) => window.received.push(message), false);
  const eventId = await ipc.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
  return { handler, eventId };
};
window.pageReady = true;
