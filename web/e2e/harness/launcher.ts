// Opens the built page in Chromium with the fake bridge and a controllable clock.
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, inject } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './chromium';
import { defaultAnswers } from './defaults';
import { installFakeIpc, type Answer } from './fake-ipc';
import { lengthenBundle } from './longTexts';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

export interface OpenOptions {
  answers?: Record<string, Answer | Answer[]>;
  /** Browser language (navigator.language). */
  locale?: string;
  /** Page storage set before the page's scripts run. */
  storage?: Record<string, string>;
  /** Serve the bundle with every English text lengthened (see longTexts.ts). */
  longTexts?: boolean;
  /** Start time of the page's fake clock; the clock only moves when a test moves it. */
  time?: Date | number;
  query?: string;
  /** Size of the page's viewport; the main window's initial size when absent. */
  viewport?: { width: number; height: number };
  /** Ask for reduced motion: no endless animations to draw, drawers and sheets in place at once. */
  stillMotion?: boolean;
}

let browser: Browser;

/** Where the page's fake clock starts unless a test says otherwise. */
export const START_TIME = new Date('2025-03-10T12:00:00Z');

const mainWindow = JSON.parse(readFileSync(new URL('../../../manifest/app.json', import.meta.url), 'utf8')).windows[0];
/** The main window's sizes from the application manifest: as it opens, and the smallest. */
export const windowSizes = [
  { name: 'initial', width: mainWindow.width as number, height: mainWindow.height as number },
  { name: 'minimum', width: mainWindow.minWidth as number, height: mainWindow.minHeight as number },
];

/** One Chromium per test file. */
export function useBrowser() {
  beforeAll(async () => {
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
  });
}

export class Launcher {
  constructor(
    readonly page: Page,
    readonly context: BrowserContext,
  ) {}

  calls(cmd?: string): Promise<Call[]> {
    return this.page.evaluate((c) => {
      const all = (window as any).__fake.calls as Call[];
      return c ? all.filter((x) => x.cmd === c) : all;
    }, cmd);
  }

  async count(cmd: string): Promise<number> {
    return (await this.calls(cmd)).length;
  }

  /** Waits until `cmd` has been sent at least `n` times. */
  async waitForCall(cmd: string, n = 1): Promise<Call[]> {
    await this.page.waitForFunction(
      ([c, k]) => (window as any).__fake.calls.filter((x: Call) => x.cmd === c).length >= (k as number),
      [cmd, n] as const,
    );
    return this.calls(cmd);
  }

  async waitForHeld(cmd: string): Promise<void> {
    await this.page.waitForFunction((c) => (window as any).__fake.held().includes(c), cmd);
  }

  resolve(cmd: string, value: unknown) {
    return this.page.evaluate(([c, v]) => (window as any).__fake.resolve(c, v), [cmd, value] as const);
  }

  reject(cmd: string, text: string) {
    return this.page.evaluate(([c, t]) => (window as any).__fake.reject(c, t), [cmd, text] as const);
  }

  setAnswer(cmd: string, answer: Answer | Answer[]) {
    return this.page.evaluate(([c, a]) => (window as any).__fake.setAnswer(c, a), [cmd, answer] as const);
  }

  /** Delivers an event once the page has subscribed to it. */
  async emit(event: string, payload: unknown) {
    await this.page.waitForFunction((e) => (window as any).__fake.listeners.some((l: any) => l.event === e), event);
    return this.page.evaluate(([e, p]) => (window as any).__fake.emit(e, p), [event, payload] as const);
  }

  /** Moves the page's clock, firing every timer that falls due. */
  advance(ms: number) {
    return this.page.clock.runFor(ms);
  }

  /**
   * Saves a screenshot as `name`.png into $BRIMVALE_SCREENSHOTS (make test points it into the
   * build folder; without it nothing is saved), once the fonts and the play card's picture have
   * loaded, so that it shows what a player sees.
   */
  async screenshot(name: string) {
    const dir = process.env.BRIMVALE_SCREENSHOTS;
    if (!dir) return;
    mkdirSync(dir, { recursive: true });
    await this.page.evaluate(async () => {
      await document.fonts.ready;
      const bg = document.querySelector<HTMLElement>('.play-card__bg');
      const url = bg && /url\("?(.*?)"?\)/.exec(getComputedStyle(bg).backgroundImage)?.[1];
      if (!url) return;
      const img = new Image();
      img.src = url;
      await img.decode();
    });
    await this.page.screenshot({ path: join(dir, `${name}.png`), animations: 'disabled' });
  }

  /** Opens the settings drawer from the header and waits until it has slid into place. */
  async openSettings() {
    await this.page.locator('.header-bar__controls > .tool-button:last-child').click();
    await this.page.waitForFunction(() => {
      const drawer = document.querySelector('.settings-drawer.is-open');
      return !!drawer && Math.abs(drawer.getBoundingClientRect().right - document.documentElement.clientWidth) < 1;
    });
  }

  /** From the open settings drawer, asks for developer mode with a wrong password and waits for the refusal. */
  async failDevUnlock() {
    await this.page.locator('.settings-drawer .dev-row').click();
    await this.advance(50);
    await this.page.locator('.dev-dialog__box input').fill('not the password');
    await this.page.keyboard.press('Enter');
    await this.page.locator('.dev-dialog__error').waitFor();
  }

  close() {
    return this.context.close();
  }
}

export async function openLauncher(options: OpenOptions = {}): Promise<Launcher> {
  const { width, height } = options.viewport ?? windowSizes[0];
  const context = await browser.newContext({
    locale: options.locale ?? 'en-US',
    viewport: { width, height },
    reducedMotion: options.stillMotion ? 'reduce' : 'no-preference',
  });
  const page = await context.newPage();
  if (options.longTexts) {
    await page.route('**/assets/*.js', async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, body: lengthenBundle(await response.text()) });
    });
  }
  const start = options.time ?? START_TIME;
  // Installed a little earlier, so that pausing at the start time always moves forward.
  await page.clock.install({ time: new Date(start).getTime() - 10_000 });
  await page.clock.pauseAt(start);
  await page.addInitScript(installFakeIpc, { answers: { ...defaultAnswers(), ...options.answers } });
  if (options.storage) {
    await page.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
    }, options.storage);
  }
  await page.goto(`${inject('origin')}/index.html${options.query ?? ''}`);
  return new Launcher(page, context);
}
