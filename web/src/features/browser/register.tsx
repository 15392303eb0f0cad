// Puts the navigator into the frame's left sidebar, and the default menu
// under right-clicks that nothing else handled.
import { fillSlot } from '../../frame/slots';
import { openDefaultContextMenu } from '../../shared/items/navMenus';
import { NavigatorSidebar } from './NavigatorSidebar';

fillSlot('leftSidebar', () => <NavigatorSidebar />);
fillSlot('defaultContextMenu', openDefaultContextMenu);
