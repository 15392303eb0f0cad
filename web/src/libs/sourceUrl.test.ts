import { describe, expect, it } from 'vitest';
import { openableSourceUrl } from './sourceUrl';

describe('openableSourceUrl', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'],
    ['  http://example.com  ', 'http://example.com/'],
    ['example.com/pin/1', 'https://example.com/pin/1'],
    ['//cdn.example.com/x.jpg', 'https://cdn.example.com/x.jpg'],
    ['file:///etc/passwd', null],
    ['FILE:///home/a/run.desktop', null],
    ['javascript:alert(1)', null],
    ['mailto:a@example.com', null],
    ['tel:123', null],
    ['smb://host/share', null],
    ['http://', null],
    ['http://exa\nmple.com', null],
    ['', null],
    [null, null],
    [42, null],
  ])('%j -> %j', (raw, want) => expect(openableSourceUrl(raw)).toBe(want));
});
