// A stand-in for the shell's bridge global, injected before the page's scripts.
// Keeps a call log, answers from a script per command, holds answers until a
// test releases them, and delivers events the way the shell does.
// This function is serialized into the page: it must not reference anything outside.

export type Answer = { ok: unknown } | { err: string } | { hold: true };
export type Scenario = { answers: Record<string, Answer | Answer[]>; label?: string };

export function installFakeIpc(scenario: Scenario) {
  // Like the shell's, the bridge exists in the app's top frame only, never in a page it frames.
  if (window !== window.top) return;
  type Held = { cmd: string; args: unknown; resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const calls: { cmd: string; args: Record<string, unknown>; at: number }[] = [];
  const callbacks = new Map<number, (message: unknown) => void>();
  const listeners: { event: string; eventId: number; handler: number }[] = [];
  const held: Held[] = [];
  const answers: Record<string, Answer | Answer[]> = scenario.answers;
  let nextCallback = 1;
  let nextEventId = 1;

  const nextAnswer = (cmd: string): Answer | undefined => {
    const script = answers[cmd];
    if (!Array.isArray(script)) return script;
    return script.length > 1 ? script.shift() : script[0];
  };
  const copy = <T,>(v: T): T => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

  const invoke = (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    calls.push({ cmd, args: copy(args), at: Date.now() });
    if (cmd === 'plugin:event|listen' && answers[cmd]) {
      const refusal = nextAnswer(cmd);
      if (refusal && 'err' in refusal) return Promise.reject(refusal.err);
    }
    if (cmd === 'plugin:event|listen') {
      const eventId = nextEventId++;
      listeners.push({ event: args.event as string, eventId, handler: args.handler as number });
      return Promise.resolve(eventId);
    }
    if (cmd === 'plugin:event|unlisten') {
      const i = listeners.findIndex((l) => l.event === args.event && l.eventId === args.eventId);
      if (i >= 0) listeners.splice(i, 1);
      return Promise.resolve(null);
    }
    const answer = nextAnswer(cmd);
    if (!answer) return Promise.reject(`command ${cmd} not found`);
    if ('hold' in answer) return new Promise((resolve, reject) => held.push({ cmd, args, resolve, reject }));
    if ('err' in answer) return Promise.reject(answer.err);
    return Promise.resolve(copy(answer.ok));
  };

  const take = (cmd: string) => {
    const i = held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error(`no held call of ${cmd}`);
    return held.splice(i, 1)[0];
  };

  const label = scenario.label ?? 'main';
  Object.defineProperty(window, '__BRIMVALE_IPC__', {
    configurable: true,
    value: {
      invoke,
      transformCallback(fn: (message: unknown) => void, once: boolean) {
        const id = nextCallback++;
        callbacks.set(id, once ? (m) => (callbacks.delete(id), fn(m)) : fn);
        return id;
      },
      unregisterCallback(id: number) {
        callbacks.delete(id);
      },
      metadata: { currentWindow: { label }, currentWebview: { label } },
    },
  });

  (window as unknown as { __fake: unknown }).__fake = {
    calls,
    listeners,
    held: () => held.map((h) => h.cmd),
    setAnswer(cmd: string, answer: Answer | Answer[]) {
      answers[cmd] = answer;
    },
    resolve(cmd: string, value: unknown) {
      take(cmd).resolve(copy(value));
    },
    reject(cmd: string, text: string) {
      take(cmd).reject(text);
    },
    /** Delivers an event to every subscription of it, as the shell does; gives the number reached. */
    emit(event: string, payload: unknown) {
      let delivered = 0;
      for (const l of listeners.filter((x) => x.event === event)) {
        const fn = callbacks.get(l.handler);
        if (fn) {
          fn({ event, id: l.eventId, payload: copy(payload) });
          delivered++;
        }
      }
      return delivered;
    },
  };
}
