// The navigation bar's gear opens the settings page.
import { fillSlot } from '../../frame/slots';
import { openSettingsPage } from './openSettings';

fillSlot('openSettings', () => openSettingsPage());
