// Puts the update offer behind the update toast and the feedback form behind
// the crash fallbacks' "Report bug", where the build names a feedback address.
import { registerFeedbackForm } from '../../../frame/fallbacks';
import { servicesOffered } from '../../../platform/app';
import { registerUpdateOffer } from '../../../libs/updater';
import { overlayStack } from '../../../stores/overlayStack';
import { FeedbackForm } from './FeedbackForm';
import { feedbackOfferedStore } from './openFeedback';
import { UpdateOfferDialog } from './UpdateOfferDialog';

export function registerUpdatesAndFeedback(): Promise<void> {
  registerUpdateOffer((update, install, later) => {
    overlayStack.getState().push(<UpdateOfferDialog update={update} onInstall={install} onLater={later} />);
  });
  return servicesOffered().then(({ feedback }) => {
    feedbackOfferedStore.setState({ offered: feedback });
    if (!feedback) return;
    registerFeedbackForm((props) => (
      <FeedbackForm initialCategory={props.category} initialMessage={props.message} cancellable onDone={props.onDone} />
    ));
  });
}
