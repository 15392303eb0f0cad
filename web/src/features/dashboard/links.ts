// Where the dashboard's outside links go: the clipper's store pages, the
// community chat and the support address. Kept here so they change in one place.
export const EXTENSION_STORES = [
  { label: 'Chrome', url: 'https://lumoraapp.com/clipper/chrome' },
  { label: 'Firefox', url: 'https://lumoraapp.com/clipper/firefox' },
  { label: 'Safari', url: 'https://lumoraapp.com/clipper/safari' },
] as const;

export const COMMUNITY = { label: 'Join the community chat', url: 'https://lumoraapp.com/community' } as const;

export const SUPPORT_EMAIL = 'support@lumoraapp.com';
