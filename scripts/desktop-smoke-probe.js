// Run by the smoke test's window before the page's own scripts: reports
// what scripts/desktop-smoke.py needs to see of the page (where things are,
// how many, their text) as "page state {...}" lines of the test report,
// whenever that changes. Also counts WebGL draw calls, so an idle canvas
// can be shown to draw nothing, and reads the graph page's layout state.
(() => {
  if (window.top !== window) return;

  let draws = 0;
  let webgl2 = false;
  for (const C of [window.WebGLRenderingContext, window.WebGL2RenderingContext]) {
    if (!C) continue;
    for (const name of ['drawArrays', 'drawElements', 'drawArraysInstanced', 'drawElementsInstanced', 'drawRangeElements']) {
      const original = C.prototype[name];
      if (typeof original !== 'function') continue;
      C.prototype[name] = function (...args) {
        draws += 1;
        return original.apply(this, args);
      };
    }
  }
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    const context = getContext.call(this, kind, ...rest);
    if (kind === 'webgl2' && context) webgl2 = true;
    return context;
  };

  const tiles = '[data-testid="folder-page"] [data-testid="grid-tile"]';
  // name: [selector, options]; label matches the element's aria-label or text
  // (prefix: its start; labelOf: of its descendant of that selector), visible
  // counts only what lies in the window, last gives the place of the last
  // match instead of the first, text reports the matches' text, cls whether
  // the first match has that class, inner reports that descendant of each
  // match instead of the match, bg the first match's background colour (RGB).
  const QUERIES = {
    wheel: ['[data-testid="wheel-card"][aria-selected="true"]'],
    shell: ['[data-testid="app-shell"]'],
    navRoot: ['[data-testid="nav-root-row"] > .tree-row-main'],
    firstLoad: ['[data-testid="nav-first-load"]'],
    folderPage: ['[data-testid="folder-page"]'],
    folderCount: ['[data-testid="folder-count"]', { text: true }],
    libraryCard: ['[data-testid="folder-page"] button.grid-card__hit', { label: 'Library' }],
    inboxCard: ['[data-testid="folder-page"] button.grid-card__hit', { label: 'Inbox' }],
    shotsCard: ['[data-testid="folder-page"] button.grid-card__hit', { label: 'Screenshots' }],
    shotTiles: ['[data-testid="folder-page"] button.grid-card__hit', { prefix: 'screenshot_' }],
    importDialog: ['[data-testid="import-dialog"]'],
    stagedTiles: ['[data-testid="staged-tile"]'],
    importButton: ['[data-testid="import-button"]', { bg: true }],
    canvasCard: ['[data-testid="folder-page"] button.grid-card__hit', { prefix: 'Moodboard' }],
    tiles: [tiles],
    readyTiles: [`${tiles}[data-state="ready"]`],
    visibleTiles: [tiles, { visible: true }],
    lastTile: [tiles, { visible: true, last: true }],
    loadedThumbs: [`${tiles} img.is-loaded`, { visible: true }],
    movemeTile: ['[data-testid="folder-page"] button.grid-card__hit', { label: 'moveme.jpg' }],
    archiveRow: ['[data-testid="tree-dnd"]', { labelOf: '.tree-row-main', label: 'Archive', cls: 'drop-over' }],
    canvasSurface: ['[data-testid="canvas-editor"] .canvas-surface'],
    canvasLoading: ['[data-testid="canvas-editor"] .canvas-overlay'],
    searchOverlay: ['[data-testid="search-overlay"]'],
    searchTiles: ['[data-testid="search-overlay"] [data-testid="grid-tile"]'],
    searchReady: ['[data-testid="search-overlay"] [data-testid="grid-tile"][data-state="ready"]'],
    searchThumbs: ['[data-testid="search-overlay"] [data-testid="grid-tile"] img.is-loaded', { visible: true }],
    searchVisible: ['[data-testid="search-overlay"] [data-testid="grid-tile"]', { visible: true }],
    searchCount: ['[data-testid="search-overlay"] [data-testid="search-count"]', { text: true }],
    toast: ['[data-sonner-toast] [data-title]', { text: true }],
    toastCard: ['[data-sonner-toast]'],
    pipelineCard: ['[data-testid="pipeline-card"]'],
    scopeItem: ['[role="menuitem"]', { label: 'Scope to folder' }],
    hoist: ['[data-testid="hoist-header"]', { text: true }],
    graphLink: ['button.nav-link', { label: 'Graph' }],
    graphCanvas: ['[data-testid="graph-canvas"]'],
    movemeCheck: ['[data-testid="folder-page"] [data-testid="grid-tile"]', { labelOf: 'button.grid-card__hit', label: 'moveme.jpg', inner: 'button.grid-card__check' }],
    movemeChips: ['[data-testid="folder-page"] [data-testid="grid-tile"]', { labelOf: 'button.grid-card__hit', label: 'moveme.jpg', inner: '.grid-card__tags .grid-chip', text: true }],
    bulkEditor: ['[data-testid="bulk-editor"]'],
    bulkTags: ['[data-testid="bulk-editor"] [role="combobox"]', { label: 'Tags' }],
    bulkChips: ['[data-testid="bulk-editor"] .tag-editor__chip', { text: true }],
    tagCreate: ['.tag-dropdown__create', { text: true }],
    bulkSave: ['[data-testid="bulk-savebar"] button', { prefix: 'Save' }],
    aiLink: ['button.nav-link', { prefix: 'Auto Tagger' }],
    aiPage: ['[data-testid="ai-page"]'],
    aiTaggerState: ['[data-testid="ai-model-tagger-art"] .ai-model-state', { text: true }],
    aiPipelineTab: ['[role="tab"]', { label: 'Pipeline' }],
    aiStart: ['button', { label: 'Start tagging' }],
    aiCounts: ['[data-testid="ai-counts"]', { text: true }],
    aiProgress: ['[data-testid="ai-progress"]'],
    // pop-out viewers: the main window's list, the item menu's entry and, in a pop-out, its controls
    popoutPill: ['[data-testid="popout-panel"]', { text: true }],
    popoutItem: ['[role="menuitem"]', { label: 'Open in new window' }],
    swatchTile: ['[data-testid="folder-page"] button.grid-card__hit', { label: 'swatch.png' }],
    popoutImage: ['[data-testid="popout-app"] [data-testid="image-page"]'],
    popoutPin: ['[data-testid="popout-controls"] button', { label: 'Pin on top' }],
    popoutUnpin: ['[data-testid="popout-controls"] button', { label: 'Unpin' }],
    popoutClose: ['[data-testid="popout-controls"] button', { label: 'Close' }],
    popoutShown: ['[data-testid="popout-controls"].is-shown'],
    // the settings page: the gear, two sections, the hotkey field and the start-up switch
    gear: ['[data-testid="top-navigator"] button', { label: 'Settings' }],
    settingsPage: ['[data-testid="settings-page"]'],
    settingsGeneral: ['.settings-nav-item', { label: 'General' }],
    settingsScreenshot: ['.settings-nav-item', { label: 'Screenshot' }],
    hotkeyField: ['[data-testid="hotkey-field"]', { value: true }],
    bootSwitch: ['[role="switch"]', { label: 'Boot on Startup', checked: true }],
    fullPage: ['[data-testid="preview-overlay"] button', { label: 'Open full page' }],
    editHere: ['[data-testid="separate-window-notice"] button', { label: 'Edit here' }],
    mainImage: ['[data-testid="app-shell"] [data-testid="image-page"]'],
    // onboarding: the shown step's fields and buttons (not the copy of the step sliding out), then the dashboard
    onboarding: ['[data-testid="onboarding"]'],
    onbName: ['.onb-content:not(.onb-content--leaving) input[name="name"]'],
    onbUsername: ['.onb-content:not(.onb-content--leaving) input[name="username"]'],
    onbSelect: ['.onb-content:not(.onb-content--leaving) [data-testid="primary-folder"] button', { label: 'Select' }],
    primaryFolder: ['[data-testid="primary-folder"]', { text: true }],
    onbContinue: ['.onb-content:not(.onb-content--leaving) button', { label: 'Continue', bg: true }],
    onbEnter: ['.onb-content:not(.onb-content--leaving) button', { label: 'Enter lumora', bg: true }],
    dashboard: ['[data-testid="dashboard"]'],
    dashboardTiles: ['[data-testid="dashboard-tile"]', { text: true }],
  };
  // A pop-out window keeps its label in its address; its reports are told apart.
  const kind = /^viewer-/.test(new URLSearchParams(location.search).get('label') || '') ? 'popout-state' : 'state';

  const textOf = (el) => (el ? el.getAttribute('aria-label') || el.textContent || '' : '').trim();
  const inView = (r) => r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;

  function query([selector, o = {}]) {
    let els = [...document.querySelectorAll(selector)];
    const named = (el) => textOf(o.labelOf ? el.querySelector(o.labelOf) : el);
    if (o.label !== undefined) els = els.filter((el) => named(el) === o.label);
    if (o.prefix !== undefined) els = els.filter((el) => named(el).startsWith(o.prefix));
    if (o.inner) els = els.flatMap((el) => [...el.querySelectorAll(o.inner)]);
    if (o.visible) els = els.filter((el) => inView(el.getBoundingClientRect()));
    const out = { n: els.length };
    const first = o.last ? els.at(-1) : els.find((el) => inView(el.getBoundingClientRect())) ?? els[0];
    if (first) {
      const r = first.getBoundingClientRect();
      Object.assign(out, { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) });
      if (o.cls) out.drop = first.classList.contains(o.cls);
      if (o.bg) {
        const m = /rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(getComputedStyle(first).backgroundColor);
        if (m) out.bg = [Number(m[1]), Number(m[2]), Number(m[3])];
      }
    } else if (o.cls) {
      out.drop = false;
    }
    if (o.text) out.text = els.map((el) => (el.textContent || '').trim()).join(' | ');
    // value: the first match's field value and placeholder; checked: its aria-checked and disabled state.
    if (o.value && first) Object.assign(out, { value: first.value ?? '', placeholder: first.getAttribute('placeholder') || '' });
    if (o.checked && first) Object.assign(out, { checked: first.getAttribute('aria-checked') || '', disabled: first.disabled === true });
    return out;
  }

  function focusName() {
    const a = document.activeElement;
    if (!a || a === document.body) return '';
    if (a.matches('[data-testid="search-overlay"] [role="combobox"]')) return 'search';
    if (a.matches('[data-testid="bulk-editor"] [role="combobox"]')) return 'tags';
    return a.tagName.toLowerCase();
  }

  // The window zooms the webview itself (no CSS zoom): read the kept level.
  function keptZoom() {
    try {
      return localStorage.getItem('lumora-zoom-level') || '';
    } catch {
      return '';
    }
  }

  // The graph page: whether the page is isolated, shared memory exists, which
  // simulation the renderer runs and whether its layout has settled.
  function graphState() {
    const p = window.lumoraGraphProbe;
    const el = document.querySelector('[data-testid="graph-canvas"]');
    return {
      isolated: window.crossOriginIsolated === true,
      sharedMemory: typeof SharedArrayBuffer === 'function',
      kind: p ? p.simulationKind : '',
      settled: p ? p.settled === true : false,
      visible: el ? Number(el.getAttribute('data-visible') || 0) : 0,
    };
  }

  // The main window's theme broadcast, as the frame sends it when the profile's theme changes (no
  // screen of the open frame picks a theme yet): each Ctrl+Alt+Shift+Y the driver presses sends the
  // other theme to the open pop-outs, through the page's own origin and window token.
  let broadcast = '';
  if (kind === 'state') {
    window.addEventListener('keydown', (e) => {
      if (!(e.ctrlKey && e.altKey && e.shiftKey && e.code === 'KeyY') || e.repeat) return;
      e.preventDefault();
      e.stopPropagation();
      broadcast = (broadcast || document.documentElement.getAttribute('data-theme')) === 'dark' ? 'light' : 'dark';
      let token = '';
      try {
        token = JSON.parse(sessionStorage.getItem('lumora-window-identity') || '{}').token || '';
      } catch {
        token = '';
      }
      fetch('/emit', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Lumora-Window': 'main', ...(token ? { 'X-Lumora-Window-Token': token } : {}) },
        body: JSON.stringify({ event: 'theme-changed', payload: { theme: broadcast } }),
      }).then((r) => fetch('/test-report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ line: `theme-broadcast ${broadcast} ${r.status}` }) }),
        () => undefined);
    }, true);
  }

  let last = '';
  let sending = false;
  function report() {
    if (sending || !document.documentElement) return;
    const theme = document.documentElement.getAttribute('data-theme') || '';
    const state = { path: location.pathname + location.search, draws, webgl2, focus: focusName(), zoom: keptZoom(), graph: graphState(), theme };
    for (const [name, q] of Object.entries(QUERIES)) state[name] = query(q);
    const line = JSON.stringify(state);
    if (line === last) return;
    sending = true;
    fetch('/test-report', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ line: `${kind} ${line}` }) })
      .then((r) => { if (r.ok) last = line; }, () => undefined)
      .finally(() => { sending = false; });
  }
  setInterval(report, 200);
})();
