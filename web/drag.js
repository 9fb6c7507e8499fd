// Reordering tiles and pinned clips by dragging.
import { reorderIds, sortPinned } from './model.js';
import { call } from './host.js';

export function clearDragMarks() {
  var marked = document.querySelectorAll('.dragging, .drop-before, .drop-after');
  for (var i = 0; i < marked.length; i++) marked[i].classList.remove('dragging', 'drop-before', 'drop-after');
}

export function wireDrag(P, item, info, axis) {
  var after = function (e) {
    var r = item.getBoundingClientRect();
    return axis === 'h' ? e.clientX > r.left + r.width / 2 : e.clientY > r.top + r.height / 2;
  };
  var accepts = function () {
    var d = P.view.dragging;
    return d && d.kind === info.kind && d.group === info.group && d.id !== info.id;
  };
  item.addEventListener('dragstart', function (e) {
    P.view.dragging = info;
    item.classList.add('dragging');
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', info.id);
  });
  item.addEventListener('dragover', function (e) {
    if (!accepts()) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    var a = after(e);
    item.classList.toggle('drop-after', a);
    item.classList.toggle('drop-before', !a);
  });
  item.addEventListener('dragleave', function () { item.classList.remove('drop-before', 'drop-after'); });
  item.addEventListener('drop', function (e) {
    if (!accepts()) return;
    e.preventDefault();
    var a = after(e);
    var moved = P.view.dragging.id;
    P.view.dragging = null;
    if (info.kind === 'tile') {
      var ids = P.state.tiles.map(function (x) { return x.id; });
      call(P, 'reorder_tiles', { ids: reorderIds(ids, moved, info.id, a) });
    } else {
      var pids = sortPinned(P.state.clips).map(function (c) { return c.clientId; });
      call(P, 'reorder_pinned_clips', { ids: reorderIds(pids, moved, info.id, a) });
    }
  });
  item.addEventListener('dragend', function () { P.view.dragging = null; clearDragMarks(); });
}
