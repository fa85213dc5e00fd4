// The page's dialogs as assistive technology finds them.
import { afterEach, describe, expect, it } from 'vitest';
import type { Locator } from 'playwright-core';
import { openLauncher, useBrowser, type Launcher } from './harness/launcher';

useBrowser();
let app: Launcher;
afterEach(async () => app?.close());

const header = (name: string) => app.page.locator('.header-bar').getByRole('button', { name, exact: true });
const drawerRow = (name: string | RegExp) => app.page.locator('.settings-drawer').getByRole('button', { name });

describe('modal dialogs', () => {
  it('each dialog is named by its title, under the title ids the page has one each of', async () => {
    app = await openLauncher();
    const named = async (dialog: Locator, id: string, title: string) => {
      await expect(dialog.getAttribute('aria-labelledby')).resolves.toBe(id);
      await expect(app.page.locator(`[id="${id}"]`).count()).resolves.toBe(1);
      await expect(app.page.locator(`#${id}`).textContent()).resolves.toBe(title);
    };
    await app.openSettings();
    await named(app.page.getByRole('dialog', { name: 'Settings' }), 'settings-title', 'Settings');
    await drawerRow(/^Developer mode/).click();
    await named(app.page.getByRole('dialog', { name: 'Unlock developer mode' }), 'dev-mode-title', 'Unlock developer mode');
    await app.page.keyboard.press('Escape');
    await header('Sign in').click();
    await named(app.page.getByRole('dialog', { name: 'Sign in' }), 'login-title', 'Sign in');
  });
});
