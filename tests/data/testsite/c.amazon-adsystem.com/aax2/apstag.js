// An ad library: when it runs, it paints an ad.
(function paint() {
  if (!document.body) return document.addEventListener('DOMContentLoaded', paint);
  var d = document.createElement('div');
  d.setAttribute('data-t', 'painted');
  d.setAttribute('data-by', 'apstag.js');
  d.style.cssText = 'width:300px;height:250px;background:#fc0;font:24px sans-serif';
  d.textContent = 'AD painted by apstag.js';
  (document.getElementById('amazon-slot') || document.body).appendChild(d);
})();
