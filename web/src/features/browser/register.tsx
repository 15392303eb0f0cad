// Puts the navigator into the frame's left sidebar, and the default menu
// under right-clicks that nothing else handled.
import { fillSlot } from '../shell/slots';
import { openDefaultContextMenu } from './navMenus';
import { NavigatorSidebar } from './NavigatorSidebar';

fillSlot('leftSidebar', () => <NavigatorSidebar />);
fillSlot('defaultContextMenu', openDefaultContextMenu);
