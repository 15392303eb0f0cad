// The navigator's create menus reach the smart-folder form through the frame.
import { appNavigate } from '../../frame/appNavigate';
import { fillSlot } from '../../frame/slots';
import { openNewSmartFolderForm } from './SmartFoldersSection';

fillSlot('createSmartFolder', (x, y) => openNewSmartFolderForm(x, y, (sf) => appNavigate('/?sf=' + encodeURIComponent(sf.id))));
