// News articles as the back end hands them to the page, and the outside sites they point at.
import type { BrowserContext } from 'playwright-core';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

export const API = 'https://services.brimvale.invalid';
export const WIKI = 'https://wiki.brimvale.invalid';
export const ARMORY = 'https://armory.brimvale.invalid';
export const WEB_APP = 'https://app.brimvale.invalid';

export interface Article {
  id: number;
  title: string;
  content_html: string;
  image_path?: string | null;
  image_id: number | null;
  published: boolean;
  sort_order: number;
  created_at: string;
  updated_at: string;
}

export function article(id: number, fields: Partial<Article> = {}): Article {
  return {
    id,
    title: `Dispatch ${id}`,
    content_html: `<p>Body of dispatch ${id}.</p>`,
    image_path: null,
    image_id: null,
    published: true,
    sort_order: id,
    created_at: '2025-03-07T10:00:00Z',
    updated_at: '2025-03-07T10:00:00Z',
    ...fields,
  };
}

const dist = fileURLToPath(new URL('../../dist/', import.meta.url));

/**
 * Answers the outside sites from the test: article pictures on the API host (the game's own
 * artwork) and a small page for the wiki and the armory. Gives the addresses that were asked for.
 */
export async function serveOutsideSites(context: BrowserContext, pages: Record<string, string> = {}) {
  const asked: string[] = [];
  await context.route(/^https:\/\/[a-z.]+\.brimvale\.invalid\//, async (route) => {
    const url = route.request().url();
    asked.push(url);
    const path = new URL(url).pathname;
    if (path.endsWith('.png')) {
      const name = path.split('/').pop()!;
      return route.fulfill({ contentType: 'image/png', body: await readFile(`${dist}brand/${name}`).catch(() => Buffer.alloc(0)) });
    }
    const body =
      pages[url] ??
      `<!doctype html><meta charset="utf-8"><title>${path}</title><body style="font:16px sans-serif;margin:40px;color:#222">
       <h1 style="font-size:28px">${new URL(url).host}</h1><p>${path}</p></body>`;
    return route.fulfill({ contentType: 'text/html; charset=utf-8', body });
  });
  return asked;
}
