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
  /**
   * Let the play card's background pan as it does for a player. Off unless a test asks: the endless
   * pan keeps a software-drawn page redrawing a full-window layer every frame (about a processor
   * for as long as the page is open), and no test looks at it.
   */
  panningHero?: boolean;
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
    pool = [];
    await browser?.close();
  });
}

/*
 * Browser contexts are used again from test to test. A page in a fresh context starts a renderer
 * process and compiles the bundle from nothing: about three times the processor time of a page in
 * a context that has had one (its keeper page, a blank page of the same site, holds the site's
 * renderer). A context goes back to the pool when the launcher opened in it is closed, and comes
 * back emptied: no storage, routes, permissions or cookies, its clock set anew by the next open.
 * Launchers open at the same time never share a context, so that none sees what another stored.
 */
interface Pooled {
  context: BrowserContext;
  keeper: Page;
  locale: string;
  /** The launcher open in it, if any ('opening' until it exists). */
  owner?: Launcher | 'opening';
}
let pool: Pooled[] = [];
/** Idle contexts kept (each holds a renderer): enough for the files that walk several pages at once. */
const KEPT = 3;
const KEEPER_PATH = '/__keeper';

async function takeContext(locale: string): Promise<{ pooled: Pooled; reused: boolean }> {
  // The most recently used idle one of this locale: the next test most likely opens as the last did.
  const pooled = pool.findLast((p) => !p.owner && p.locale === locale);
  if (pooled) {
    pooled.owner = 'opening';
    pool = [...pool.filter((p) => p !== pooled), pooled];
    return { pooled, reused: true };
  }
  const context = await browser.newContext({ locale, viewport: windowSizes[0] });
  const keeper = await context.newPage();
  await keeper.route(`**${KEEPER_PATH}`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>keeper</title>' }));
  await keeper.goto(`${inject('origin')}${KEEPER_PATH}`);
  const fresh: Pooled = { context, keeper, locale, owner: 'opening' };
  pool.push(fresh);
  const idle = pool.filter((p) => !p.owner && p !== fresh);
  // Checked again before each: an open that ran meanwhile may have taken one.
  for (const old of idle.slice(0, Math.max(0, idle.length - (KEPT - 1)))) if (!old.owner) await drop(old);
  return { pooled: fresh, reused: false };
}

async function drop(pooled: Pooled) {
  pool = pool.filter((p) => p !== pooled);
  await pooled.context.close().catch(() => {});
}

async function release(app: Launcher) {
  const pooled = pool.find((p) => p.owner === app);
  if (!pooled) return app.page.close().catch(() => {}); // closed before, or its context is gone
  try {
    await app.page.close();
    if (pooled.keeper.isClosed() || pooled.context.pages().length !== 1) throw new Error('a page of the test is still open');
    await pooled.context.unrouteAll({ behavior: 'ignoreErrors' });
    await pooled.context.clearPermissions();
    await pooled.context.clearCookies();
    await pooled.keeper.evaluate(() => {
      localStorage.clear();
      sessionStorage.clear();
    });
    pooled.owner = undefined;
  } catch {
    await drop(pooled);
  }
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
    return release(this);
  }
}

function stillHero() {
  const style = document.createElement('style');
  style.textContent = '.hero-bg-pan { animation: none !important; }';
  const add = () => (document.head ?? document.documentElement).append(style);
  if (document.documentElement) add();
  else document.addEventListener('DOMContentLoaded', add, { once: true });
}

export async function openLauncher(options: OpenOptions = {}): Promise<Launcher> {
  const { pooled, reused } = await takeContext(options.locale ?? 'en-US');
  const context = pooled.context;
  try {
    const page = await context.newPage();
    await page.setViewportSize(options.viewport ?? windowSizes[0]);
    await page.emulateMedia({ reducedMotion: options.stillMotion ? 'reduce' : 'no-preference' });
    if (options.longTexts) {
      await page.route('**/assets/*.js', async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response, body: lengthenBundle(await response.text()) });
      });
    }
    const start = new Date(options.time ?? START_TIME).getTime();
    // Set a little earlier, so that pausing at the start time always moves forward.
    if (reused) await context.clock.setSystemTime(start - 10_000);
    else await context.clock.install({ time: start - 10_000 });
    await context.clock.pauseAt(start);
    if (!options.panningHero) await page.addInitScript(stillHero);
    await page.addInitScript(installFakeIpc, { answers: { ...defaultAnswers(), ...options.answers } });
    if (options.storage) {
      await page.addInitScript((entries) => {
        for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
      }, options.storage);
    }
    await page.goto(`${inject('origin')}/index.html${options.query ?? ''}`);
    const app = new Launcher(page, context);
    pooled.owner = app;
    return app;
  } catch (error) {
    await drop(pooled);
    throw error;
  }
}
