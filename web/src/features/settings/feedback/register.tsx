// Puts the update offer behind the update toast and the feedback form behind
// the crash fallbacks' "Report bug".
import { registerFeedbackForm } from '../../../app/fallbacks';
import { registerUpdateOffer } from '../../../app/updater';
import { overlayStack } from '../../../stores/overlayStack';
import { FeedbackForm } from './FeedbackForm';
import { UpdateOfferDialog } from './UpdateOfferDialog';

export function registerUpdatesAndFeedback(): void {
  registerUpdateOffer((update, install, later) => {
    overlayStack.getState().push(<UpdateOfferDialog update={update} onInstall={install} onLater={later} />);
  });
  registerFeedbackForm((props) => (
    <FeedbackForm initialCategory={props.category} initialMessage={props.message} cancellable onDone={props.onDone} />
  ));
}
