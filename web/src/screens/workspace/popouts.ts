// Pop-out viewer windows must not outlive the workspace they read.
export { closeAllPopouts } from '../../shared/popout/registry';
