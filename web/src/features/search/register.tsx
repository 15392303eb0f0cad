// Puts the search overlay into the frame: its layer, and the toggle behind Ctrl/⌘+K.
import { searchOverlayStore } from '../../stores/searchOverlayStore';
import { addLayer, fillSlot } from '../../frame/slots';
import { SearchOverlay } from './SearchOverlay';
import { openSimilarImages } from './SimilarImagesDialog';

addLayer('search-overlay', () => <SearchOverlay />);
fillSlot('toggleSearch', () => searchOverlayStore.getState().toggle());
fillSlot('closeSearch', () => searchOverlayStore.getState().close());
fillSlot('openSimilarImages', openSimilarImages);
