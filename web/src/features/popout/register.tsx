// Fills the frame's link basket layer and its Escape key.
import { addLayer } from '../shell/slots';
import { installBasketShortcut, LinkBasketPanel } from './LinkBasketPanel';

addLayer('link-basket', () => <LinkBasketPanel />);
installBasketShortcut();
