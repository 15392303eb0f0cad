// What other folders may use of timed-study: nothing yet. The shell loads its page
// lazily, by the page's own file.
export {};
