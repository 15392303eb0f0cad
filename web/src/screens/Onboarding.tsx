// First start: the profile step, then the first workspace.
import { useNavigate, useLocation } from 'react-router';
import { openWorkspace } from '../app/openWorkspace';
import { useUsers } from '../libs/db/useDb';
import { selectCurrentUser, userStore } from '../stores/userStore';
import { Spinner } from '../ui/controls';
import { ProfileForm } from './ProfileForm';
import { WorkspaceForm } from './WorkspaceForm';

export default function Onboarding() {
  const location = useLocation();
  const navigate = useNavigate();
  const users = useUsers();
  const user = userStore((s) => s.user);
  const step = location.pathname.startsWith('/onboarding/workspace') ? 'workspace' : 'profile';

  return (
    <div className="screen fade-in" data-testid="onboarding">
      <div className="centered">
        {step === 'profile' ? (
          <div className="stack" style={{ maxWidth: 460 }}>
            <h1>Welcome to lumora.</h1>
            <p className="muted">Let's set up your profile. It stays on your machine, no account needed.</p>
            {users.isPending ? <Spinner /> : (
              <ProfileForm existingUser={user} submitLabel="Continue" onSubmit={(saved) => {
                selectCurrentUser(saved);
                void navigate('/onboarding/workspace', { replace: true });
              }} />
            )}
            <p className="muted" style={{ fontSize: 11 }}>By using lumora, you indicate that you have read and agree to our Terms of Use and Privacy Policy.</p>
          </div>
        ) : (
          <div className="stack" style={{ maxWidth: 520 }}>
            <h1>Create your first workspace</h1>
            <p className="muted">Point lumora at the folders where your files live.</p>
            <WorkspaceForm submitLabel="Create" userId={user?.id} onSubmit={(w) => {
              void openWorkspace(w).then((ok) => ok && navigate('/', { replace: true }));
            }} />
          </div>
        )}
      </div>
    </div>
  );
}
