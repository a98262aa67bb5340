// For the start-up benchmark: one line when the page's DOMContentLoaded
// fires, then every "kinora:" mark the page sets (its first home render, for
// one), each with its time in the page. Marks are posted as they are set: a
// performance observer would hear of them only after the next frame.
(() => {
  const post = (text) => window.webkit.messageHandlers.startupProbe.postMessage(text);
  const at = (t) => ' ' + Math.round(t);
  document.addEventListener('DOMContentLoaded', () => post('DOMContentLoaded' + at(performance.now())));
  const mark = performance.mark.bind(performance);
  performance.mark = (...args) => {
    const entry = mark(...args);
    if (entry.name.startsWith('kinora:')) post(entry.name + at(entry.startTime));
    return entry;
  };
})();
