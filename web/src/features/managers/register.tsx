// Opens the library managers from the navigator.
import { fillSlot } from '../shell/slots';
import { openManagersDialog } from './ManagersDialog';

fillSlot('openManagers', openManagersDialog);
