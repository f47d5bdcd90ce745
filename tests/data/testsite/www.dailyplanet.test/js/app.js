// The site's own script: loads its header-bidding library from an address built in pieces, fills a
// slot with an ad frame, asks an ad server for bids, reports to its analytics, and adds a sponsored
// box after the page has loaded.
(function () {
  var host = ['ads', 'pub' + 'matic', 'com'].join('.');
  var lib = document.createElement('script');
  lib.async = true;
  lib.src = 'https://' + host + '/AdServer/js/pwt.js';
  document.head.appendChild(lib);

  var frame = document.createElement('iframe');
  frame.src = 'https://ib.adnxs.com/frame.html?id=' + 9 + '&size=300x250';
  frame.width = 300; frame.height = 250;
  document.getElementById('script-frame-slot').appendChild(frame);

  fetch('https://c.amazon-adsystem.com/e/bids.json?slot=4411', { credentials: 'omit' })
    .then(function (r) { return r.json(); })
    .then(function (bids) { window.__bids = bids; });

  fetch('https://www.google-analytics.com/g/collect?v=2&tid=G-DP123&en=page_view', { method: 'POST', credentials: 'omit', body: 'x' })
    .then(function (r) { return r.text(); });

  var xhr = new XMLHttpRequest();
  xhr.open('GET', 'https://analytics.tiktok.com/api/v2/pixel?event=view');
  xhr.onload = function () { window.__pixel = xhr.status; };
  xhr.send();

  navigator.sendBeacon('https://api.mixpanel.com/track?data=eyJldmVudCI6InZpZXcifQ');
  new Image().src = 'https://bat.bing.com/action/0?ti=7001&evt=pageLoad';

  addEventListener('load', function () {
    setTimeout(function () {
      var box = document.createElement('div');
      box.className = 'sponsored-links';
      box.setAttribute('data-t', 'ad');
      box.setAttribute('data-name', 'late-sponsored-links');
      box.style.cssText = 'height:120px;background:#fc0';
      box.textContent = 'Sponsored: more loans';
      document.getElementById('late-ads').appendChild(box);
    }, 200);
  });
})();
