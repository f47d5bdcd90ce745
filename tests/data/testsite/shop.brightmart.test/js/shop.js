// The shop's own script: an ad frame in a slot, its analytics calls, a late sponsored box.
(function () {
  var frame = document.createElement('iframe');
  frame.src = 'https://securepubads.g.doubleclick.net/gampad/ads?iu=/3001/shop&sz=300x250';
  frame.width = 300; frame.height = 250;
  document.getElementById('frame-slot').appendChild(frame);

  fetch('https://api.segment.io/v1/t', { method: 'POST', credentials: 'omit', headers: { 'Content-Type': 'text/plain' }, body: '{"event":"view"}' })
    .then(function (r) { return r.json(); })
    .then(function (a) { window.__segment = a; });

  var xhr = new XMLHttpRequest();
  xhr.open('POST', 'https://www.google-analytics.com/j/collect?v=1&t=pageview');
  xhr.send('x');

  addEventListener('load', function () {
    setTimeout(function () {
      var box = document.createElement('div');
      box.id = 'div-gpt-ad-shop-late';
      box.setAttribute('data-t', 'ad');
      box.setAttribute('data-name', 'late-gpt-box');
      box.style.cssText = 'height:90px;background:#fc0';
      box.textContent = 'Advertisement';
      document.querySelector('main').appendChild(box);
    }, 200);
  });
})();
