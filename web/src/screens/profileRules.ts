// Validation rules, example profiles and cloud-folder detection of the
// profile and workspace forms.

export const PROFILE_EXAMPLES = [
  { name: 'Cool Cat', username: 'coolcat', description: 'Concept artist' },
  { name: 'Dapper Dog', username: 'dapperdog', description: 'UI designer' },
  { name: 'Rad Raccoon', username: 'radraccoon', description: 'Illustrator' },
  { name: 'Fly Fox', username: 'flyfox', description: 'Photographer' },
  { name: 'Chill Cheetah', username: 'chillcheetah', description: 'Graphic designer' },
  { name: 'Bold Bear', username: 'boldbear', description: 'Motion designer' },
] as const;

export const FORM_RULES = {
  required: (message = 'This field is required.') => ({
    validate: (v: unknown) => (typeof v === 'string' && v.trim() !== '') || message,
  }),
  maxLength: (n: number) => ({ value: n, message: `Must be ${n} characters or fewer.` }),
  minLength: (n: number) => ({ value: n, message: 'This field is invalid.' }),
  username: {
    validate: (v: unknown) => (typeof v === 'string' && v.trim() !== '') || 'Username is required.',
    pattern: { value: /^[a-z0-9][a-z0-9_-]*$/, message: 'Only lowercase letters, numbers, underscores, or hyphens. Must start with a letter or number.' },
    minLength: { value: 2, message: 'Username is too short.' },
    maxLength: { value: 32, message: 'Username must be 32 characters or fewer.' },
  },
};

/** First message a username fails with, or null. */
export function usernameError(value: string): string | null {
  const r = FORM_RULES.username;
  const required = r.validate(value);
  if (required !== true) return required;
  if (!r.pattern.value.test(value)) return r.pattern.message;
  if (value.length < r.minLength.value) return r.minLength.message;
  if (value.length > r.maxLength.value) return r.maxLength.message;
  return null;
}

export const CLOUD_PROVIDERS = [
  { id: 'dropbox', name: 'Dropbox', test: (s: string) => s.includes('dropbox') },
  { id: 'googleDrive', name: 'Google Drive', test: (s: string) => s.includes('google drive') || s.includes('googledrive') },
  { id: 'oneDrive', name: 'OneDrive', test: (s: string) => s.includes('onedrive') },
  { id: 'iCloud', name: 'iCloud', test: (s: string) => s.includes('icloud') || s.includes('com~apple~clouddocs') },
  { id: 'pCloud', name: 'pCloud', test: (s: string) => s.includes('pcloud') },
  { id: 'mega', name: 'Mega', test: (s: string) => s === 'mega' || s.startsWith('mega ') || s.startsWith('mega-') || s.startsWith('megasync') || s.includes('meganz') },
  { id: 'box', name: 'Box', test: (s: string) => s === 'box sync' || s === 'boxsync' || s === 'box' || s.startsWith('box ') || s.startsWith('boxdrive') },
  { id: 'sync', name: 'Sync.com', test: (s: string) => s === 'sync' },
] as const;

export interface CloudMatch { matched: true; provider: (typeof CLOUD_PROVIDERS)[number]; matchedSegment: string }

export function detectCloudFolder(path: string): CloudMatch | { matched: false } {
  const segments = path.split(/[/\\]/).filter((s) => s !== '');
  for (const segment of segments) {
    const lower = segment.toLowerCase();
    for (const provider of CLOUD_PROVIDERS) {
      if (provider.test(lower)) return { matched: true, provider, matchedSegment: segment };
    }
  }
  return { matched: false };
}

export const RESERVED_SEGMENT = 'lumora-thumbnails';
export function hasReservedSegment(path: string): boolean {
  return path.split(/[/\\]/).includes(RESERVED_SEGMENT);
}
