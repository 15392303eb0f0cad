// Fills the frame's getting-started layer.
import { addLayer } from '../../frame/slots';
import { GettingStarted } from './Checklist';

addLayer('getting-started', () => <GettingStarted />);
