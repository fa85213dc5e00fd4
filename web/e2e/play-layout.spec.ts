// The play card's layout at the main window's initial and minimum sizes, with screenshots of each.
import { afterEach, describe, expect, it } from 'vitest';
import { upToDate } from './harness/defaults';
import { openLauncher, useBrowser, windowSizes, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const longVersion = `1.4.2-rc.7+${'nightly.build.20250310.'.repeat(12)}0123456789abcdef`;

type Box = { left: number; top: number; right: number; bottom: number; width: number };
const box = (selector: string): Promise<Box> =>
  app.page.locator(selector).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };
  });

describe('play card layout', () => {
  it.each(windowSizes)('keeps a long status line and the branch chip inside the card at the $name size', async (size) => {
    app = await openLauncher({
      viewport: size,
      answers: { get_branch: { ok: 'test' }, check_for_update: { ok: upToDate(longVersion) } },
    });
    await app.page.locator('.play-card__line-text', { hasText: longVersion }).waitFor();
    await app.page.locator('.play-card__chip').waitFor();

    const card = await box('.play-card');
    const panel = await box('.play-card__status');
    const chip = await box('.play-card__chip');
    const button = await box('.play-card__button');
    expect(card.right).toBeLessThanOrEqual(size.width);
    expect(panel.right).toBeLessThan(card.right);
    expect(button.width).toBeGreaterThanOrEqual(180);
    // The chip sits whole inside the panel, clear of the line's text.
    expect(chip.left).toBeGreaterThanOrEqual(panel.left);
    expect(chip.right).toBeLessThanOrEqual(panel.right);
    expect(chip.top).toBeGreaterThanOrEqual(panel.top);
    const line = await app.page.locator('.play-card__line').evaluate((el) => {
      const r = el.getBoundingClientRect();
      const padRight = parseFloat(getComputedStyle(el).paddingRight);
      return { textRight: r.right - padRight, clipped: el.scrollWidth > el.clientWidth };
    });
    expect(line.textRight).toBeLessThanOrEqual(chip.left);
    expect(line.clipped, 'the line is cut with an ellipsis').toBe(true);
    await app.screenshot(`play-card-${size.width}x${size.height}`);
  });

  // Whatever the translations say, the button is as wide as its longest label in the shown
  // language, so it keeps its width through a start: checking, ready, launching, running.
  it.each(['en', 'de', 'ru'])('keeps the main button at one width through a start (%s)', async (lang) => {
    const min = windowSizes[1];
    app = await openLauncher({
      viewport: min,
      storage: { brimvale_locale_override: lang },
      answers: { check_for_update: { hold: true } },
    });
    const button = app.page.locator('.play-card__button');
    const widths: number[] = [];
    const measure = async () => {
      const { width, fits } = await button.evaluate((el) => {
        const face = el.querySelector<HTMLElement>('.play-card__face:not(.play-card__face--sizer)')!;
        const inner = el.clientWidth - parseFloat(getComputedStyle(el).paddingLeft) * 2;
        return { width: el.getBoundingClientRect().width, fits: face.getBoundingClientRect().width <= inner + 0.5 };
      });
      expect(fits, `the label fits: ${await button.textContent()}`).toBe(true);
      widths.push(width);
    };

    await app.waitForHeld('check_for_update');
    await measure(); // no status yet
    await app.resolve('check_for_update', upToDate());
    await button.and(app.page.locator(':enabled')).waitFor();
    const ready = await button.textContent();
    await measure();
    await button.click();
    await app.page.locator('.play-card__button', { hasNotText: ready! }).waitFor();
    await measure(); // launching
    await app.advance(3_500);
    await app.page.locator('.play-card__running-dot').waitFor();
    await measure(); // running
    expect(new Set(widths).size, widths.join(', ')).toBe(1);
  });
});
