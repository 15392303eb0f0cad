// The shell's resync hands its missing files to the reviews.
import { registerMissingReview } from '../../../screens/roots/reconcile';
import { openMissingReview } from './MissingReview';

registerMissingReview(openMissingReview);
