// Serves the built page from loopback the way the shell serves its embedded
// files: exact path, then path.html, path/index.html, then index.html.
import { createServer, type Server } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize } from 'node:path';

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.ttf': 'font/ttf',
  '.png': 'image/png',
};

async function lookup(root: string, path: string): Promise<{ body: Buffer; file: string } | undefined> {
  const rel = path.replace(/\/$/, '').replace(/^\//, '') || 'index.html';
  for (const candidate of [rel, `${rel}.html`, `${rel}/index.html`, 'index.html']) {
    const file = normalize(join(root, candidate));
    if (!file.startsWith(root)) continue;
    try {
      return { body: await readFile(file), file };
    } catch {
      // try the next form
    }
  }
  return undefined;
}

export function startStaticServer(root: string): Promise<{ server: Server; origin: string }> {
  const server = createServer(async (req, res) => {
    let path: string;
    try {
      path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    } catch {
      path = '/';
    }
    const found = await lookup(root, path);
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    const ext = found.file.slice(found.file.lastIndexOf('.'));
    res.writeHead(200, { 'content-type': types[ext] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(found.body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      resolve({ server, origin: `http://127.0.0.1:${port}` });
    });
  });
}
