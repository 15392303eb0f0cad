// The icon set: inline vectors in currentColor, 16 pixels by default. Outline
// icons sit on a 24-unit grid (stroke 2, round caps and joins), solid ones on
// a 20-unit grid. Screens pick icons by role; the drawings themselves are ours.
import type { ReactElement, SVGProps } from 'react';

type Drawing = { grid: 24 | 20; body: ReactElement };

const o = (body: ReactElement): Drawing => ({ grid: 24, body });
const s = (d: string): Drawing => ({ grid: 20, body: <path d={d} fillRule="evenodd" clipRule="evenodd" /> });

// One side-panel drawing (panel on the left); the others rotate it.
const panel = (
  <>
    <rect x="3" y="4" width="18" height="16" rx="2" />
    <path d="M9 4v16" />
  </>
);

const ICONS = {
  arrowLeft: o(<path d="M19 12H5m6-6-6 6 6 6" />),
  arrowRight: o(<path d="M5 12h14m-6-6 6 6-6 6" />),
  arrowUp: o(<path d="M12 19V5m-6 6 6-6 6 6" />),
  arrowDown: o(<path d="M12 5v14m-6-6 6 6 6-6" />),
  chevronLeft: o(<path d="m15 18-6-6 6-6" />),
  chevronRight: o(<path d="m9 18 6-6-6-6" />),
  chevronUp: o(<path d="m18 15-6-6-6 6" />),
  chevronDown: o(<path d="m6 9 6 6 6-6" />),
  chevronsUpDown: o(<path d="m7 15 5 5 5-5M7 9l5-5 5 5" />),
  panelLeft: o(panel),
  panelRight: o(<g transform="rotate(180 12 12)">{panel}</g>),
  panelBottom: o(<g transform="rotate(-90 12 12)">{panel}</g>),
  folder: o(<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />),
  folderOpen: o(<path d="M3 17V7a2 2 0 0 1 2-2h4l2 2h6a2 2 0 0 1 2 2v1M3 17l2.5-6.5A2 2 0 0 1 7.4 9H20a1 1 0 0 1 .9 1.4L18.5 17a2 2 0 0 1-1.9 2H5a2 2 0 0 1-2-2z" />),
  folderPlus: o(<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zm9 3v6m-3-3h6" />),
  smartFolder: o(<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zm9 3 1 2 2 .5-1.5 1.5.5 2-2-1-2 1 .5-2L9 12.5l2-.5z" />),
  home: o(<path d="M3 11 12 4l9 7M5 10v10h5v-6h4v6h5V10" />),
  pencil: o(<path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16zm9.5-13.5 4 4" />),
  eye: o(<><path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z" /><circle cx="12" cy="12" r="3" /></>),
  eyeOff: o(<path d="M3 3l18 18M10.6 5.1A10 10 0 0 1 12 5c6.5 0 10 7 10 7a17 17 0 0 1-2.6 3.5M6.6 6.6A17 17 0 0 0 2 12s3.5 7 10 7a9.7 9.7 0 0 0 5.4-1.6M9.9 9.9a3 3 0 0 0 4.2 4.2" />),
  layers: o(<path d="m12 3 9 5-9 5-9-5zm-9 9 9 5 9-5M3 16l9 5 9-5" />),
  pointer: o(<path d="m5 3 14 8-6 1.5L10 19z" />),
  hand: o(<path d="M8 13V5.5a1.5 1.5 0 0 1 3 0V12m0-7.5a1.5 1.5 0 0 1 3 0V12m0-6a1.5 1.5 0 0 1 3 0v6m0-3.5a1.5 1.5 0 0 1 3 0V15a6 6 0 0 1-6 6h-1.5a6 6 0 0 1-4.8-2.4L4.4 15a1.6 1.6 0 0 1 2.4-2.1L8 14" />),
  heart: o(<path d="M12 20s-8-4.6-8-10.5A4.5 4.5 0 0 1 12 7a4.5 4.5 0 0 1 8 2.5C20 15.4 12 20 12 20z" />),
  heartSolid: s('M10 17.5S2 13 2 7.8A4.3 4.3 0 0 1 10 5.6a4.3 4.3 0 0 1 8 2.2C18 13 10 17.5 10 17.5z'),
  envelope: o(<><rect x="3" y="5" width="18" height="14" rx="2" /><path d="m3 7 9 6 9-6" /></>),
  bell: o(<path d="M6 9a6 6 0 0 1 12 0c0 6 2.5 8 2.5 8h-17S6 15 6 9zm4 11a2.2 2.2 0 0 0 4 0" />),
  gear: o(<><circle cx="12" cy="12" r="3" /><path d="M12 2v3m0 14v3M4.9 4.9l2.1 2.1m10 10 2.1 2.1M2 12h3m14 0h3M4.9 19.1 7 17M17 7l2.1-2.1" /><circle cx="12" cy="12" r="7" /></>),
  close: o(<path d="M6 6l12 12M18 6 6 18" />),
  check: o(<path d="m5 12 5 5 9-10" />),
  plus: o(<path d="M12 5v14M5 12h14" />),
  minus: o(<path d="M5 12h14" />),
  search: o(<><circle cx="11" cy="11" r="7" /><path d="m20 20-4-4" /></>),
  trash: o(<path d="M4 7h16M10 11v6m4-6v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3" />),
  restore: o(<path d="M4 12a8 8 0 1 0 2.3-5.7L4 8.6M4 4v4.6h4.6" />),
  pin: o(<path d="M9 4h6l-1 6 3 3v2H7v-2l3-3zm3 11v6" />),
  unpin: o(<path d="M3 3l18 18M9 4h6l-1 6 3 3v2H9m-2 0v-2l2.5-2.5M12 15v6" />),
  image: o(<><rect x="3" y="4" width="18" height="16" rx="2" /><circle cx="9" cy="10" r="2" /><path d="m21 16-5-5-9 9" /></>),
  images: o(<><rect x="7" y="3" width="14" height="14" rx="2" /><path d="M3 7v12a2 2 0 0 0 2 2h12m4-8-4-4-7 7" /></>),
  canvas: o(<><rect x="3" y="3" width="18" height="18" rx="2" /><path d="M7 15l3-4 2 3 2-2 3 3M7 7h4" /></>),
  file: o(<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8zm0 0v5h5" />),
  tag: o(<><path d="M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z" /><circle cx="8" cy="8" r="1.5" /></>),
  tags: o(<path d="M2 11V4h7l8 8-7 7zm18-4 2 2v1l-8 8M5.5 7.5h.01" />),
  link: o(<path d="M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1m2 4a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1" />),
  unlink: o(<path d="M3 3l18 18M10 14a4 4 0 0 0 4.5.9M19 11a4 4 0 0 0-6-6l-1 1m-5 3-2 2a4 4 0 0 0 6 6l1-1" />),
  copy: o(<><rect x="8" y="8" width="13" height="13" rx="2" /><path d="M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3" /></>),
  clipboard: o(<><rect x="5" y="4" width="14" height="17" rx="2" /><path d="M9 4V3h6v1M9 10h6m-6 4h6" /></>),
  refresh: o(<path d="M20 12a8 8 0 0 1-14.3 4.9M4 12A8 8 0 0 1 18.3 7.1M18 3v4h-4M6 21v-4h4" />),
  sync: o(<path d="M4 9a8 8 0 0 1 14-3l2 2M20 15a8 8 0 0 1-14 3l-2-2m16-12v4h-4M4 20v-4h4" />),
  download: o(<path d="M12 4v11m-5-5 5 5 5-5M5 20h14" />),
  upload: o(<path d="M12 20V9m-5 5 5-5 5 5M5 4h14" />),
  import: o(<path d="M12 3v12m-4-4 4 4 4-4M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4" />),
  export: o(<path d="M12 15V3m-4 4 4-4 4 4M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4" />),
  externalLink: o(<path d="M14 4h6v6m0-6-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5" />),
  reveal: o(<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zm9 3h4v4m0-4-5 5" />),
  star: o(<path d="m12 3 2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9z" />),
  starSolid: s('M10 1.5l2.6 5.3 5.9.8-4.3 4.1 1 5.8L10 14.8l-5.2 2.7 1-5.8L1.5 7.6l5.9-.8z'),
  filter: o(<path d="M3 5h18l-7 8v6l-4 2v-8z" />),
  sort: o(<path d="M7 4v16m-4-4 4 4 4-4M17 20V4m-4 4 4-4 4 4" />),
  grid: o(<><rect x="4" y="4" width="6" height="6" rx="1" /><rect x="14" y="4" width="6" height="6" rx="1" /><rect x="4" y="14" width="6" height="6" rx="1" /><rect x="14" y="14" width="6" height="6" rx="1" /></>),
  masonry: o(<><rect x="4" y="4" width="6" height="9" rx="1" /><rect x="14" y="4" width="6" height="5" rx="1" /><rect x="4" y="17" width="6" height="3" rx="1" /><rect x="14" y="13" width="6" height="7" rx="1" /></>),
  list: o(<path d="M9 6h11M9 12h11M9 18h11M4 6h.01M4 12h.01M4 18h.01" />),
  moreHorizontal: o(<path d="M5 12h.01M12 12h.01M19 12h.01" />),
  moreVertical: o(<path d="M12 5h.01M12 12h.01M12 19h.01" />),
  gripVertical: o(<path d="M9 5h.01M9 12h.01M9 19h.01M15 5h.01M15 12h.01M15 19h.01" />),
  info: o(<><circle cx="12" cy="12" r="9" /><path d="M12 11v5m0-8h.01" /></>),
  alert: o(<path d="M12 4 2.5 20h19zm0 6v4m0 3h.01" />),
  alertCircle: o(<><circle cx="12" cy="12" r="9" /><path d="M12 8v5m0 3h.01" /></>),
  help: o(<><circle cx="12" cy="12" r="9" /><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7m0 3h.01" /></>),
  checkCircle: o(<><circle cx="12" cy="12" r="9" /><path d="m8 12 3 3 5-6" /></>),
  xCircle: o(<><circle cx="12" cy="12" r="9" /><path d="m9 9 6 6m0-6-6 6" /></>),
  lock: o(<><rect x="5" y="11" width="14" height="10" rx="2" /><path d="M8 11V7a4 4 0 0 1 8 0v4" /></>),
  unlock: o(<><rect x="5" y="11" width="14" height="10" rx="2" /><path d="M8 11V7a4 4 0 0 1 7.7-1.5" /></>),
  sun: o(<><circle cx="12" cy="12" r="4" /><path d="M12 2v2m0 16v2M4.9 4.9l1.4 1.4m11.4 11.4 1.4 1.4M2 12h2m16 0h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4" /></>),
  moon: o(<path d="M20 14.5A8 8 0 0 1 9.5 4 8 8 0 1 0 20 14.5z" />),
  monitor: o(<><rect x="3" y="4" width="18" height="12" rx="2" /><path d="M8 20h8m-4-4v4" /></>),
  undo: o(<path d="M9 14 4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3" />),
  redo: o(<path d="m15 14 5-5-5-5m5 5H9a5 5 0 0 0 0 10h3" />),
  zoomIn: o(<><circle cx="11" cy="11" r="7" /><path d="m20 20-4-4M11 8v6m-3-3h6" /></>),
  zoomOut: o(<><circle cx="11" cy="11" r="7" /><path d="m20 20-4-4M8 11h6" /></>),
  expand: o(<path d="M15 3h6v6M9 21H3v-6M21 3l-7 7M3 21l7-7" />),
  collapse: o(<path d="M4 14h6v6m10-10h-6V4m0 6 7-7M3 21l7-7" />),
  windowMinimize: o(<path d="M5 12h14" />),
  windowMaximize: o(<rect x="5" y="5" width="14" height="14" rx="1" />),
  windowRestore: o(<path d="M8 8V5h11v11h-3M5 8h11v11H5z" />),
  popout: o(<path d="M14 4h6v6m0-6-8 8M10 4H5a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-5" />),
  history: o(<path d="M3 12a9 9 0 1 0 2.6-6.4L3 8m0-5v5h5m4-1v5l3 2" />),
  clock: o(<><circle cx="12" cy="12" r="9" /><path d="M12 7v5l3 2" /></>),
  timer: o(<><circle cx="12" cy="13" r="8" /><path d="M12 9v4l2 2M9 2h6" /></>),
  calendar: o(<><rect x="3" y="5" width="18" height="16" rx="2" /><path d="M3 10h18M8 3v4m8-4v4" /></>),
  crop: o(<path d="M6 2v14a2 2 0 0 0 2 2h14M2 6h14a2 2 0 0 1 2 2v14" />),
  palette: o(<><path d="M12 3a9 9 0 0 0 0 18c1.1 0 1.7-.8 1.7-1.7 0-1.2-1-1.6-1-2.6 0-.9.7-1.7 1.7-1.7H17a4 4 0 0 0 4-4C21 6.5 17 3 12 3z" /><path d="M7.5 11.5h.01M10 7.5h.01M14.5 7.5h.01" /></>),
  droplet: o(<path d="M12 3s6 6.5 6 11a6 6 0 0 1-12 0c0-4.5 6-11 6-11z" />),
  text: o(<path d="M5 6V4h14v2M12 4v16m-3 0h6" />),
  square: o(<rect x="4" y="4" width="16" height="16" rx="2" />),
  circle: o(<circle cx="12" cy="12" r="8" />),
  shapes: o(<><circle cx="8" cy="8" r="5" /><rect x="12" y="12" width="9" height="9" rx="1" /></>),
  pen: o(<path d="M12 19l7-7 3 3-7 7zm6-6-1.5-7.5L2 2l3.5 14.5L13 18zM2 2l7.6 7.6M11 13a2 2 0 1 0 0-4 2 2 0 0 0 0 4z" />),
  eraser: o(<path d="M7 21 3 17a2 2 0 0 1 0-2.8L13.2 4a2 2 0 0 1 2.8 0l4 4a2 2 0 0 1 0 2.8L10 21zm0 0h14M9 10l6 6" />),
  group: o(<><rect x="3" y="3" width="18" height="18" rx="2" strokeDasharray="3 3" /><rect x="7" y="7" width="5" height="5" rx="1" /><rect x="12" y="12" width="5" height="5" rx="1" /></>),
  ungroup: o(<><rect x="3" y="3" width="8" height="8" rx="1" /><rect x="13" y="13" width="8" height="8" rx="1" /></>),
  graph: o(<><circle cx="6" cy="6" r="2.5" /><circle cx="18" cy="8" r="2.5" /><circle cx="9" cy="18" r="2.5" /><path d="M8.3 7.1l7.3.6M7 8.4l1.4 7.2m1.9-.4 6-5.6" /></>),
  sparkles: o(<path d="M9 4l1.5 4.5L15 10l-4.5 1.5L9 16l-1.5-4.5L3 10l4.5-1.5zm9 10 .8 2.2L21 17l-2.2.8L18 20l-.8-2.2L15 17l2.2-.8z" />),
  wand: o(<path d="m4 20 11-11m-2-2 2 2M17 3v3m-1.5-1.5h3M20 8v2m-1-1h2M11 3v2m-1-1h2" />),
  dashboard: o(<><rect x="3" y="3" width="8" height="10" rx="1" /><rect x="13" y="3" width="8" height="6" rx="1" /><rect x="13" y="11" width="8" height="10" rx="1" /><rect x="3" y="15" width="8" height="6" rx="1" /></>),
  library: o(<path d="M4 4v16m4-16v16m4-16 5 16m2.5-.8L14.5 4.2" />),
  user: o(<><circle cx="12" cy="8" r="4" /><path d="M4 21a8 8 0 0 1 16 0" /></>),
  users: o(<><circle cx="9" cy="8" r="3.5" /><path d="M2 20a7 7 0 0 1 14 0M16 4.5a3.5 3.5 0 0 1 0 7M18 13.5a7 7 0 0 1 4 6.5" /></>),
  logout: o(<path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4m7 14 5-5-5-5m5 5H9" />),
  keyboard: o(<><rect x="2" y="6" width="20" height="12" rx="2" /><path d="M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10" /></>),
  database: o(<><ellipse cx="12" cy="5" rx="8" ry="3" /><path d="M4 5v14c0 1.7 3.6 3 8 3s8-1.3 8-3V5M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3" /></>),
  hardDrive: o(<><rect x="2" y="13" width="20" height="8" rx="2" /><path d="M5 13 8 4h8l3 9M6 17h.01M10 17h.01" /></>),
  cloud: o(<path d="M7 19a5 5 0 0 1-.6-10A6.5 6.5 0 0 1 19 10a4.5 4.5 0 0 1-.5 9z" />),
  cloudOff: o(<path d="M3 3l18 18M7 19a5 5 0 0 1-1.8-9.6M9.5 5.5A6.5 6.5 0 0 1 19 10a4.5 4.5 0 0 1 2.3 7.3M18 19H7" />),
  wifiOff: o(<path d="M3 3l18 18M8.5 16.5a5 5 0 0 1 7 0M5 13a10 10 0 0 1 5-2.8M2 9.5a15 15 0 0 1 4.2-2.8M14 10.2a10 10 0 0 1 5 2.8M22 9.5A15 15 0 0 0 11 5.1M12 20h.01" />),
  play: o(<path d="M7 4v16l13-8z" />),
  pause: o(<path d="M8 5v14m8-14v14" />),
  stop: o(<rect x="6" y="6" width="12" height="12" rx="1" />),
  skipForward: o(<path d="m5 4 10 8-10 8zm14 1v14" />),
  skipBack: o(<path d="m19 20-10-8 10-8zM5 19V5" />),
  shuffle: o(<path d="M16 3h5v5M4 20 21 3M21 16v5h-5M15 15l6 6M4 4l5 5" />),
  flipHorizontal: o(<path d="M12 3v18M8 7l-5 5 5 5zm8 0 5 5-5 5z" />),
  flipVertical: o(<path d="M3 12h18M7 8l5-5 5 5zm0 8 5 5 5-5z" />),
  rotate: o(<path d="M21 12a9 9 0 1 1-3-6.7L21 8m0-5v5h-5" />),
  align: o(<path d="M4 4v16M8 7h10v4H8zm0 6h6v4H8z" />),
  distribute: o(<path d="M4 4h16M4 20h16M8 9h8v6H8z" />),
  bringFront: o(<><rect x="8" y="8" width="12" height="12" rx="1" /><path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3" /></>),
  sendBack: o(<><rect x="4" y="4" width="12" height="12" rx="1" /><path d="M20 9v10a1 1 0 0 1-1 1H9a1 1 0 0 1-1-1v-3" /></>),
  gridDots: o(<path d="M5 5h.01M12 5h.01M19 5h.01M5 12h.01M12 12h.01M19 12h.01M5 19h.01M12 19h.01M19 19h.01" />),
  dragHandle: o(<path d="M9 5h.01M15 5h.01M9 12h.01M15 12h.01M9 19h.01M15 19h.01" />),
  sidebar: o(<><rect x="3" y="4" width="18" height="16" rx="2" /><path d="M15 4v16" /></>),
  command: o(<path d="M9 6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3z" />),
  hash: o(<path d="M5 9h14M5 15h14M10 3 8 21M16 3l-2 18" />),
  similar: o(<><circle cx="9" cy="12" r="5" /><circle cx="15" cy="12" r="5" /></>),
  extension: o(<path d="M9 3h6v3a2 2 0 1 0 4 0h2v6h-3a2 2 0 1 0 0 4h3v5H3v-6h3a2 2 0 1 0 0-4H3V6h6z" />),
  checkSolid: s('M16.7 5.3a1 1 0 0 1 0 1.4l-8 8a1 1 0 0 1-1.4 0l-4-4a1 1 0 1 1 1.4-1.4L8 12.6l7.3-7.3a1 1 0 0 1 1.4 0z'),
  xSolid: s('M4.3 4.3a1 1 0 0 1 1.4 0L10 8.6l4.3-4.3a1 1 0 1 1 1.4 1.4L11.4 10l4.3 4.3a1 1 0 0 1-1.4 1.4L10 11.4l-4.3 4.3a1 1 0 0 1-1.4-1.4L8.6 10 4.3 5.7a1 1 0 0 1 0-1.4z'),
  bellSolid: s('M10 2a6 6 0 0 0-6 6v3.6l-.7.7A1 1 0 0 0 4 14h12a1 1 0 0 0 .7-1.7l-.7-.7V8a6 6 0 0 0-6-6zm0 16a3 3 0 0 1-3-3h6a3 3 0 0 1-3 3z'),
  folderSolid: s('M2 6a2 2 0 0 1 2-2h5l2 2h5a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2z'),
  dotSolid: s('M10 6a4 4 0 1 1 0 8 4 4 0 0 1 0-8z'),
} satisfies Record<string, Drawing>;

export type IconName = keyof typeof ICONS;
export const ICON_NAMES = Object.keys(ICONS) as IconName[];

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, 'name'> {
  name: IconName;
  size?: number;
}

export function Icon({ name, size = 16, ...rest }: IconProps) {
  const { grid, body } = ICONS[name];
  const look =
    grid === 24
      ? { fill: 'none', stroke: 'currentColor', strokeWidth: 2, strokeLinecap: 'round' as const, strokeLinejoin: 'round' as const }
      : { fill: 'currentColor' };
  return (
    <svg width={size} height={size} viewBox={`0 0 ${grid} ${grid}`} aria-hidden="true" focusable="false" data-icon={name} {...look} {...rest}>
      {body}
    </svg>
  );
}
