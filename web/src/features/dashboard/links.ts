// Where the dashboard's other outside links go (the clipper's store pages are
// onboarding's): the community chat and the support address.

export const COMMUNITY = { label: 'Join the community chat', url: 'https://lumoraapp.com/community' } as const;

export const SUPPORT_EMAIL = 'support@lumoraapp.com';
