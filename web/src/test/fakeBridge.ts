// The browser tests' fake bridge, installed into jsdom for tests of the page's logic.
import { defaultAnswers } from '../../e2e/harness/defaults';
import { installFakeIpc, type Answer } from '../../e2e/harness/fake-ipc';

interface Fake {
  calls: { cmd: string; args: Record<string, unknown> }[];
  held(): string[];
  setAnswer(cmd: string, answer: Answer | Answer[]): void;
  resolve(cmd: string, value: unknown): void;
  reject(cmd: string, text: string): void;
  emit(event: string, payload: unknown): number;
}

export function installFakeBridge(answers: Record<string, Answer | Answer[]> = {}): Fake {
  installFakeIpc({ answers: { ...defaultAnswers(), ...answers } });
  const fake = (window as unknown as { __fake: Fake }).__fake;
  return fake;
}

export const callsOf = (fake: Fake, cmd: string) => fake.calls.filter((c) => c.cmd === cmd);
