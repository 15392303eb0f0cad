// The navigation bar's gear opens the settings page.
import { fillSlot } from '../shell/slots';
import { openSettingsPage } from './openSettings';

fillSlot('openSettings', () => openSettingsPage());
