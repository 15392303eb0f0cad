import { describe, expect, it } from 'vitest';
import { detectCloudFolder, hasReservedSegment, usernameError } from './profileRules';

describe('usernames', () => {
  it.each([
    ['ann', null], ['a1_b-c', null], ['9lives', null],
    ['Ann', 'Only lowercase letters, numbers, underscores, or hyphens. Must start with a letter or number.'],
    ['-ann', 'Only lowercase letters, numbers, underscores, or hyphens. Must start with a letter or number.'],
    ['a', 'Username is too short.'], ['   ', 'Username is required.'], ['a'.repeat(33), 'Username must be 32 characters or fewer.'],
  ])('%j → %j', (name, error) => {
    expect(usernameError(name)).toBe(error);
  });
});

describe('cloud folders', () => {
  it.each([
    ['/home/me/Dropbox (Personal)/refs', 'Dropbox', 'Dropbox (Personal)'],
    ['/home/me/Sync/art', 'Sync.com', 'Sync'],
    ['C:\\Users\\me\\OneDrive\\x', 'OneDrive', 'OneDrive'],
    ['/Users/me/Library/Mobile Documents/com~apple~CloudDocs/a', 'iCloud', 'com~apple~CloudDocs'],
    ['/mnt/MEGA-sync', 'Mega', 'MEGA-sync'],
  ])('%s matches %s at %s', (path, provider, segment) => {
    const hit = detectCloudFolder(path);
    expect(hit.matched && [hit.provider.name, hit.matchedSegment]).toEqual([provider, segment]);
  });

  it.each(['/data/megalith/x', '/home/me/boxes', '/home/me/synced'])('%s is not a cloud folder', (path) => {
    expect(detectCloudFolder(path).matched).toBe(false);
  });

  it('reserves the thumbnail folder name as a whole segment', () => {
    expect(hasReservedSegment('/a/lumora-thumbnails/b')).toBe(true);
    expect(hasReservedSegment('/a/lumora-thumbnails2')).toBe(false);
  });
});
