// Fills the frame's right sidebar with the details and bulk editor.
import { fillSlot } from '../../frame/slots';
import { RightSidebar } from './RightSidebar';

fillSlot('rightSidebar', () => <RightSidebar />);
