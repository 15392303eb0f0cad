export const PAGES = [
  { path: '/all-content', label: 'All Content' },
  { path: '/trash-bin', label: 'Trash Bin' },
  { path: '/timed-study', label: 'Timed Study' },
  { path: '/graph', label: 'Graph' },
  { path: '/auto-tag', label: 'Auto Tagger' },
] as const;
