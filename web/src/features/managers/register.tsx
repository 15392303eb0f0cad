// Opens the library managers from the navigator.
import { fillSlot } from '../../frame/slots';
import { openManagersDialog } from './ManagersDialog';

fillSlot('openManagers', openManagersDialog);
