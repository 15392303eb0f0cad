// The four onboarding steps: profile, first workspace, browser clipper, finish.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { openWorkspace } from '../../screens/workspace/openWorkspace';
import { savePreference } from '../../libs/preferences';
import { useUsers, useWorkspacesByUser } from '../../libs/db/useDb';
import { logger } from '../../libs/logger';
import { ProfileForm } from '../../screens/ProfileForm';
import { WorkspaceForm } from '../../screens/WorkspaceForm';
import { selectCurrentUser, userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { Icon } from '../../ui/icons';
import { Spinner } from '../../ui/controls';
import { createdWorkspaceStore } from './createdWorkspaceStore';
import { ExtensionDemo } from './ExtensionDemo';
import { LargeButton, ProductMark, SerifHeading } from './pieces';
import { openOutside, STORE_LINKS } from './storeLinks';

export function UserStep() {
  const navigate = useNavigate();
  const users = useUsers();
  const user = userStore((s) => s.user);
  return (
    <div className="onb-step" data-testid="onboarding-user">
      <ProductMark />
      <SerifHeading>Welcome to lumora.</SerifHeading>
      <p className="onb-lead">Let's set up your profile. It stays on your machine, no account needed.</p>
      {users.isPending ? <Spinner /> : (
        <ProfileForm existingUser={user} submitLabel="Continue" onSubmit={(saved) => {
          selectCurrentUser(saved);
          void navigate('/onboarding/workspace', { replace: true });
        }} />
      )}
      <p className="onb-fine">By using lumora, you indicate that you have read and agree to our Terms of Use and Privacy Policy.</p>
    </div>
  );
}

export function WorkspaceStep() {
  const navigate = useNavigate();
  const user = userStore((s) => s.user);
  const workspaces = useWorkspacesByUser(user?.id);
  return (
    <div className="onb-step" data-testid="onboarding-workspace">
      <SerifHeading>Where do your files live?</SerifHeading>
      <p className="onb-lead">Point lumora at a folder and it reads your files in place. You can add more workspaces later.</p>
      {user && workspaces.isPending ? <Spinner /> : (
        <WorkspaceForm submitLabel="Continue" userId={user?.id} onSubmit={(w) => {
          createdWorkspaceStore.getState().setCreatedWorkspace(w);
          void navigate('/onboarding/extension', { replace: true });
        }} />
      )}
      <p className="onb-fine">Already have a library in another app? You can import it later in Settings.</p>
    </div>
  );
}

export function ExtensionStep() {
  const navigate = useNavigate();
  const next = () => void navigate('/onboarding/finish', { replace: true });
  return (
    <div className="onb-step onb-step--wide" data-testid="onboarding-extension">
      <div className="onb-split">
        <div className="onb-split__text">
          <SerifHeading>Save from anywhere on the web.</SerifHeading>
          <p className="onb-lead">
            The <em className="onb-em">lumora clipper</em> is a browser extension for saving images straight from the web. Click to save any image to your workspace, or select and save a whole page at once. No downloads-folder detour.
          </p>
          <ul className="onb-stores" aria-label="Browser stores">
            {STORE_LINKS.map((s) => (
              <li key={s.name}>
                <button type="button" className="onb-store" onClick={() => openOutside(s.url)}>
                  <strong>{s.name}</strong>
                  <span>Add to {s.name}</span>
                  <Icon name="externalLink" />
                </button>
              </li>
            ))}
          </ul>
        </div>
        <ExtensionDemo />
      </div>
      <div className="onb-footer">
        <LargeButton variant="secondary" onClick={next}>Skip for now</LargeButton>
        <LargeButton onClick={next}>Continue</LargeButton>
      </div>
    </div>
  );
}

const CARDS = [
  { icon: 'download', title: 'Save', text: 'Clip from the web or drag references straight in.' },
  { icon: 'folder', title: 'Organize', text: 'Sort with folders, tags, and views.' },
  { icon: 'canvas', title: 'Canvas', text: 'Arrange references on an infinite moodboard.' },
  { icon: 'search', title: 'Search', text: 'Find anything by text, color, or similarity.' },
] as const;

/** Marks the profile's onboarding done; a failure only warns, the user goes in all the same. */
export async function markOnboardingCompleted(): Promise<void> {
  try {
    await savePreference('onboardingCompleted', true);
  } catch (error) {
    logger.warn('[ONBOARDING] failed to mark onboarding complete', error);
  }
}

/** Resolves once a workspace switch runs; `stop` drops the watch. */
function switchStarted(): { started: Promise<void>; stop: () => void } {
  let stop = () => undefined as void;
  const started = new Promise<void>((resolve) => {
    if (workspaceStore.getState().isSwitching) return resolve();
    stop = workspaceStore.subscribe((s) => { if (s.isSwitching) resolve(); });
  });
  return { started, stop: () => stop() };
}

export function FinishStep() {
  const navigate = useNavigate();
  const [entering, setEntering] = useState(false);
  const enter = async () => {
    if (entering) return;
    setEntering(true);
    await markOnboardingCompleted();
    const created = createdWorkspaceStore.getState().createdWorkspace;
    createdWorkspaceStore.getState().reset();
    if (!created) {
      void navigate('/onboarding/workspace', { replace: true });
      return;
    }
    // Into the app once the switch has begun, so the gate shows its progress while a
    // large folder is read; one that fails to open exists all the same and the gate
    // shows its fault or the selector.
    const watch = switchStarted();
    const opening = openWorkspace(created);
    await Promise.race([opening, watch.started]);
    watch.stop();
    void navigate('/', { replace: true });
    await opening;
  };
  return (
    <div className="onb-step onb-step--wide" data-testid="onboarding-finish">
      <SerifHeading>You're all set.</SerifHeading>
      <p className="onb-lead">Your workspace is ready. Here's what you can do with lumora.</p>
      <ul className="onb-cards">
        {CARDS.map((c, i) => (
          <li key={c.title} className="onb-card" style={{ animationDelay: `${0.15 + 0.06 * i}s` }}>
            <Icon name={c.icon} />
            <strong>{c.title}</strong>
            <span>{c.text}</span>
          </li>
        ))}
      </ul>
      <div className="onb-card onb-card--note" style={{ animationDelay: `${0.15 + 0.06 * CARDS.length}s` }}>
        <Icon name="import" />
        <strong>Coming from another app?</strong>
        <span>Head into Settings → Import once you're in to bring an existing reference library into this workspace.</span>
      </div>
      <div className="onb-footer">
        <LargeButton disabled={entering} onClick={() => void enter()}>{entering ? 'Entering...' : 'Enter lumora'}</LargeButton>
      </div>
    </div>
  );
}
