// Fills the frame's page pieces (the group sheet over the content area).
import { addLayer } from '../../frame/slots';
import { GroupSheetLayer } from './GroupSheet';

addLayer('group-sheet', () => <GroupSheetLayer />);
