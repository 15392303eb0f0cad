// The clipper's demonstration: a mock browser in which Save is pressed on an
// image that shrinks into a notice, looping; a still picture under reduced motion.
import { Icon } from '../../ui/icons';
import { useReducedMotion } from './pieces';

export const DEMO_LOOP_S = 4.2;

function MockBrowser({ still }: { still: boolean }) {
  return (
    <div className="onb-demo__window" aria-hidden="true">
      <div className="onb-demo__bar">
        <span className="onb-demo__dots"><i /><i /><i /></span>
        <span className="onb-demo__address">inspiration website</span>
      </div>
      <div className="onb-demo__page">
        <span className="onb-demo__tile" />
        <span className="onb-demo__tile onb-demo__tile--target">
          <span className="onb-demo__save">Save</span>
        </span>
        <span className="onb-demo__tile" />
        <span className="onb-demo__tile" />
        <span className="onb-demo__tile" />
        <span className="onb-demo__tile" />
      </div>
      <span className={`onb-demo__notice${still ? ' onb-demo__notice--shown' : ''}`}><Icon name="check" size={12} /> Saved to lumora</span>
    </div>
  );
}

export function ExtensionDemo() {
  const reduced = useReducedMotion();
  if (reduced) {
    return (
      <figure className="onb-demo onb-demo--still" data-testid="extension-demo" data-mode="still">
        <MockBrowser still />
        <ol className="onb-demo__list">
          <li>Find an image</li>
          <li>Click Save</li>
          <li>It's in lumora <Icon name="check" size={12} /></li>
        </ol>
      </figure>
    );
  }
  return (
    <figure className="onb-demo onb-demo--moving" data-testid="extension-demo" data-mode="animated" style={{ ['--onb-loop' as string]: `${DEMO_LOOP_S}s` }}>
      <MockBrowser still={false} />
      <figcaption className="onb-demo__caption">Click Save on any image. It lands in lumora.</figcaption>
    </figure>
  );
}
