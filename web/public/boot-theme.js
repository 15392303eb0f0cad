// Runs before the first paint: the stored theme's background and text colours
// on the root, so the window never flashes a colour the user did not choose.
// The application writes every token once its module loads. The stored theme
// is this page's own choice, else the back end's kept copy of it, else the
// one the back end read from the profile (the origin's port, and so its local
// storage, changes between runs).
(function () {
  var TOKENS = {
    light: { bg: '244 244 244', fg: '17 24 39', muted: '97 97 97' },
    dark: { bg: '18 18 18', fg: '229 229 229', muted: '163 163 163' },
  };
  var theme = null;
  try { theme = window.localStorage.getItem('lumora-theme'); } catch (e) { theme = null; }
  if (theme === null && window.__lumoraStartState) theme = window.__lumoraStartState['lumora-theme'] || null;
  if (theme !== 'light' && theme !== 'dark' && theme !== 'system') theme = window.__lumoraStartTheme || 'light';
  if (theme === 'system') theme = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  var t = TOKENS[theme] || TOKENS.light;
  var root = document.documentElement;
  root.style.cssText = '--color-background: ' + t.bg + '; --color-on-background: ' + t.fg + '; --color-muted: ' + t.muted + '; color-scheme: ' + theme;
  root.setAttribute('data-theme', theme);
})();
