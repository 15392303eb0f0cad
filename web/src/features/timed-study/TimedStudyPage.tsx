// A timed slideshow of the user's references for drawing practice: set up,
// the slideshow itself, and its summary; each phase fades in over the last.
import { ConfigPage } from './ConfigPage';
import { SessionPage } from './SessionPage';
import { SummaryPage } from './SummaryPage';
import { timedStudyStore } from './store';
import './timedStudy.css';

export default function TimedStudyPage() {
  const phase = timedStudyStore((s) => s.phase);
  return (
    <div className="timed-study" data-testid="timed-study" data-phase={phase}>
      <div key={phase} className="timed-study__phase">
        {phase === 'config' && <ConfigPage />}
        {phase === 'session' && <SessionPage />}
        {phase === 'summary' && <SummaryPage />}
      </div>
    </div>
  );
}
