#include "messaging/client/pages/js_bridge.h"

// The page side: calls are collected in objects, parked under a counter and
// announced by a navigation to the bridge URL; the native side reads the
// parked text and answers through the result function.
const char kTLJSBridgeScript[] = R"JS(
var TLJSBridge_objCount = 0;
var TLJSBridge_objArray = [];
var TLJSBridge_bridgeArray = [];

function isObjAnArray(obj) {
  return Object.prototype.toString.call(obj) === '[object Array]';
}

function getBase64Image(img) {
  var canvas = document.createElement('canvas');
  canvas.width = img.width;
  canvas.height = img.height;
  canvas.getContext('2d').drawImage(img, 0, 0);
  return canvas.toDataURL('image/png').replace(/^data:image\/(png|jpg);base64,/, '');
}

function TLJSBridgeObj() {
  this.objectJson = '';
}

function TLJSBridgeObj_AddObjectAuxiliar(obj) {
  if (isObjAnArray(obj)) {
    var members = '';
    for (var i = 0; i < obj.length; i++) {
      if (members !== '') members += ', ';
      members += JSON.stringify('obj' + i) + ': ' + TLJSBridgeObj_AddObjectAuxiliar(obj[i]);
    }
    return '{"value": {' + members + '}, "type": "array"}';
  }
  if (obj && obj.tagName && obj.tagName.toUpperCase() === 'IMG') {
    return '{"value": ' + JSON.stringify(getBase64Image(obj)) + ', "type": "image"}';
  }
  return '{"value": ' + JSON.stringify(String(obj)) + ', "type": ' + JSON.stringify(typeof obj) + '}';
}

function TLJSBridgeObj_AddObject(id, obj) {
  if (this.objectJson !== '') this.objectJson += ', ';
  this.objectJson += JSON.stringify(String(id)) + ': ' + TLJSBridgeObj_AddObjectAuxiliar(obj);
}

function TLJSBridgeObj_SendObject(resultFunction) {
  this.resultFunction = resultFunction;
  TLJSBridge_objArray[TLJSBridge_objCount] = this.objectJson;
  TLJSBridge_bridgeArray[TLJSBridge_objCount] = this;
  var url = 'tljsbridge://PUBLIC_SERVICE?operationId=' + TLJSBridge_objCount;
  TLJSBridge_objCount++;
  window.location = url;
}

TLJSBridgeObj.prototype.addObject = TLJSBridgeObj_AddObject;
TLJSBridgeObj.prototype.sendBridgeObject = TLJSBridgeObj_SendObject;

function TLJSBridge_getJsonStringForObjectWithId(objId) {
  var text = TLJSBridge_objArray[objId];
  TLJSBridge_objArray[objId] = null;
  return '{' + (text || '') + '}';
}

function TLJSBridge_retResultForObjectWithId(objId, doDelete, resultJson) {
  var bridgeObj = TLJSBridge_bridgeArray[objId];
  if (!bridgeObj) return;
  setTimeout(function () {
    if (bridgeObj.resultFunction) bridgeObj.resultFunction(resultJson);
  }, 0);
  if (doDelete == 1) TLJSBridge_bridgeArray[objId] = null;
}
)JS";
