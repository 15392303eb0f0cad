// The first-run frame: the header with the step indicator and the four steps,
// each sliding in from the right while the frame follows its size.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Navigate, useLocation } from 'react-router';
import { useReducedMotion } from './pieces';
import { ExtensionStep, FinishStep, UserStep, WorkspaceStep } from './steps';
import './onboarding.css';

export const ONBOARDING_STEPS = ['user', 'workspace', 'extension', 'finish'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

const MAX_WIDTH: Record<OnboardingStep, number> = { user: 512, workspace: 512, extension: 896, finish: 896 };

/** The step a path shows: its last segment when that names one, else none. */
export function stepOfPath(pathname: string): OnboardingStep | null {
  const last = pathname.replace(/\/+$/, '').split('/').pop() ?? '';
  return (ONBOARDING_STEPS as readonly string[]).includes(last) ? (last as OnboardingStep) : null;
}

function StepIndicator({ step }: { step: OnboardingStep }) {
  const at = ONBOARDING_STEPS.indexOf(step);
  return (
    <div className="onb-steps" role="img" aria-label={`Step ${at + 1} of ${ONBOARDING_STEPS.length}`}>
      {ONBOARDING_STEPS.map((s, i) => <span key={s} className={`onb-steps__pos${i <= at ? ' onb-steps__pos--done' : ''}`} />)}
    </div>
  );
}

const BODY: Record<OnboardingStep, () => ReactNode> = {
  user: () => <UserStep />,
  workspace: () => <WorkspaceStep />,
  extension: () => <ExtensionStep />,
  finish: () => <FinishStep />,
};

function Frame({ step }: { step: OnboardingStep }) {
  const reduced = useReducedMotion();
  const content = useRef<HTMLDivElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | null>(null);
  const shown = useRef(step);
  const leaving = useRef<HTMLElement | null>(null);
  // Read before the commit replaces it: the step that leaves, as last painted.
  if (shown.current !== step) {
    leaving.current = (content.current?.cloneNode(true) as HTMLElement | undefined) ?? null;
    shown.current = step;
  }

  // The frame's height follows the shown step.
  useLayoutEffect(() => {
    const el = content.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const measure = () => setHeight(el.offsetHeight);
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, [step]);

  // The step that leaves slides out as a still copy, so its controls are gone at once.
  useLayoutEffect(() => {
    const ghost = leaving.current;
    leaving.current = null;
    if (reduced || !ghost || !stage.current) return undefined;
    ghost.classList.add('onb-content--leaving');
    ghost.setAttribute('aria-hidden', 'true');
    ghost.setAttribute('inert', '');
    for (const n of [ghost, ...ghost.querySelectorAll('[data-testid],[id]')]) { n.removeAttribute('data-testid'); n.removeAttribute('id'); }
    stage.current.appendChild(ghost);
    const drop = () => ghost.remove();
    ghost.addEventListener('animationend', drop, { once: true });
    const fallback = setTimeout(drop, 600);
    return () => { clearTimeout(fallback); drop(); };
  }, [step, reduced]);

  return (
    <div className={`onb-frame${reduced ? ' onb-frame--still' : ''}`} style={{ maxWidth: `min(${MAX_WIDTH[step]}px, calc(100% - 64px))` }}>
      <div className="onb-stage" ref={stage} style={height === null ? undefined : { height }}>
        <div className="onb-content" key={step} ref={content} data-step={step}>{BODY[step]()}</div>
      </div>
    </div>
  );
}

export default function Onboarding() {
  const location = useLocation();
  const step = stepOfPath(location.pathname);
  if (!step) return <Navigate to="/onboarding/user" replace />;
  return (
    <div className="screen onb-screen fade-in" data-testid="onboarding" data-step={step}>
      <header className="onb-header">
        <span className="onb-header__name">lumora.</span>
        <StepIndicator step={step} />
      </header>
      <main className="onb-main">
        <Frame step={step} />
      </main>
    </div>
  );
}
