// A local web server for links dropped from "the web": the machine has no
// network, and the back end's downloader refuses loopback addresses. The
// harness gives the back end LUMORA_TEST_RESOLVE, so the one name
// images.test on this port resolves to this server and nothing else does.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface ImageServer {
  /** http://images.test:<port>, the only name the back end maps to this server. */
  origin: string;
  /** The LUMORA_TEST_RESOLVE value that maps it. */
  resolve: string;
  /** Answers GET `path` with these bytes from now on (anything else is a 404). */
  serve(path: string, body: Buffer, type: string): void;
  /** The paths asked for so far, in order. */
  requested(): string[];
  close(): Promise<void>;
}

export const IMAGES_HOST = 'images.test';

export async function startImageServer(): Promise<ImageServer> {
  const routes = new Map<string, { body: Buffer; type: string }>();
  const asked: string[] = [];
  const server = createServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0]!;
    asked.push(path);
    const route = req.method === 'GET' ? routes.get(path) : undefined;
    if (!route) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': route.type, 'Content-Length': route.body.length }).end(route.body);
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://${IMAGES_HOST}:${port}`,
    resolve: `${IMAGES_HOST}:${port}:127.0.0.1`,
    serve: (path, body, type) => void routes.set(path, { body, type }),
    requested: () => [...asked],
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
