// The navigator's create menus reach the smart-folder form through the frame.
import { appNavigate } from '../../app/appNavigate';
import { fillSlot } from '../shell/slots';
import { openNewSmartFolderForm } from './SmartFoldersSection';

fillSlot('createSmartFolder', (x, y) => openNewSmartFolderForm(x, y, (sf) => appNavigate('/?sf=' + encodeURIComponent(sf.id))));
