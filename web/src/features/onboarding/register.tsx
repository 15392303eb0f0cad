// Fills the frame's getting-started layer.
import { addLayer } from '../shell/slots';
import { GettingStarted } from './Checklist';

addLayer('getting-started', () => <GettingStarted />);
