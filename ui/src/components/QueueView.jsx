// Stand-in until the queue view lands.
export default function QueueView() {
  return (
    <div className="flex flex-1 items-center justify-center text-zinc-500">Download Queue</div>
  );
}
