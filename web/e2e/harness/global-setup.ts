import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { TestProject } from 'vitest/node';
import { startStaticServer } from './static-server';

declare module 'vitest' {
  export interface ProvidedContext {
    origin: string;
  }
}

const dist = fileURLToPath(new URL('../../dist/', import.meta.url));

export default async function setup(project: TestProject) {
  if (!existsSync(`${dist}index.html`)) throw new Error('web/dist is missing: run `npm run build` first');
  const { server, origin } = await startStaticServer(dist.replace(/\/$/, ''));
  project.provide('origin', origin);
  return () => new Promise<void>((resolve) => server.close(() => resolve()));
}
