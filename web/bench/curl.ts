// One command through curl, the reference the page's calls are measured against.
import { execFile } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { Backend } from '../e2e/backend';

const run = promisify(execFile);

/** Milliseconds curl took to post BODY (a JSON value, or its text) to COMMAND; throws unless it answered 200. */
export async function curlMs(backend: Backend, command: string, body: unknown): Promise<number> {
  const file = join(backend.home, `curl-${command.replace(/\//g, '_')}.json`);
  await writeFile(file, typeof body === 'string' ? body : JSON.stringify(body));
  const { stdout } = await run('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code} %{time_total}', '-X', 'POST', '-H', 'Content-Type: application/json',
    '-H', `X-Lumora-Token: ${backend.token}`, '--data-binary', `@${file}`, `${backend.baseURL}/ipc/${command}`], { maxBuffer: 1 << 28 });
  const [code, secs] = stdout.trim().split(' ');
  if (code !== '200') throw new Error(`${command} through curl answered ${code}`);
  return Number(secs) * 1000;
}

/** `curlMs` TIMES over. */
export async function curlRuns(backend: Backend, command: string, body: unknown, times: number): Promise<number[]> {
  const all: number[] = [];
  for (let i = 0; i < times; i++) all.push(await curlMs(backend, command, body));
  return all;
}
