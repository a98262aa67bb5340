// The UMD build carries its worker inline; its types are the package's own.
declare module 'hls.js/dist/hls.light.min.js' {
  import Hls from 'hls.js';
  export default Hls;
}
