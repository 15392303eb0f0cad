const DEFAULT_LABEL = 'main';

/** The label the back end knows this window by; `?label=` on the page URL, else "main". */
export function windowLabel(): string {
  const label = new URLSearchParams(window.location.search).get('label');
  return label ? label : DEFAULT_LABEL;
}
