// A timed slideshow of the user's references for drawing practice.
export default function TimedStudyPage() {
  return <div className="stack page-pad" data-testid="timed-study"><h1>Timed Study</h1></div>;
}
